"""A batch of large photographs and what the user does meanwhile: a box left open never holds the
batch up, and the exit (from the tray or by a signal) comes at once and leaves every picture
either converted or untouched under its own name.

Run one case:  /usr/bin/python3 test_exit_desktop.py <class>.<case>
Needs FOTOSHUTTLE_PROGRAM (the built program).
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, missing_tools, wait_for  # noqa: E402
from desktop_case import PROGRAM, DesktopTestCase, EXIT_QUESTION, WATCHING_STARTED  # noqa: E402
from session import GrowingPicture, ProgramFolder  # noqa: E402

# A 24-megapixel photograph.
LARGE_PHOTO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "corpus",
                           "photos-unsplash", "rachel-hisko-rEM3cK8F1pk-unsplash.jpg")
# Enough that the exit comes long before the batch could end.
EXIT_BATCH_PICTURES = 20
# Moved in before a box opens, and again while it is open.
HALF_BATCH_PICTURES = 8
# Long enough for the pictures in flight to finish on a busy machine. How soon the exit comes
# is told by what it leaves: fewer outputs than photographs, nothing half-way.
EXIT_SECONDS = 120
WATCHING_ENDED = "フォルダ監視終了"
ABOUT_ITEM = "バージョン情報"
ABOUT_TITLE = "バージョン情報 Fotoshuttle"
ABOUT_TEXT = "Fotoshuttle, Version 1.0"
DIALOG_BACKGROUND = (5, 200)
NOT_A_PICTURE = b"plain text under a picture's name\n"
NOT_CONVERTED = "は変換できませんでした。"
TIMESTAMP_NOT_PASSED = "はタイムスタンプが更新できませんでした。"
# A program asked to end by a signal while nobody answers its boxes is gone within this, far
# from the time a session gives it before SIGKILL. Waiting for a click, it never ends.
SIGNAL_EXIT_SECONDS = 30
IDENTIFY = "/usr/bin/identify"


def photo_names(first, count):
    return [f"photo{number:02d}.jpg" for number in range(first, first + count)]


class BatchWhileTheUserActsTest(DesktopTestCase):
    desktop = staticmethod(lambda: Desktop(tray="trayer"))
    tools = staticmethod(lambda: missing_tools("trayer")
                         + ([] if os.access(IDENTIFY, os.X_OK) else ["imagemagick"]))

    def setUp(self):
        super().setUp()
        self.staging = os.path.join(self.desk.root, "staging")
        os.makedirs(self.staging)

    # -- pictures -------------------------------------------------------------------------------

    def move_in(self, names):
        """Copies the photograph beside the input folder under each name, then moves them all in
        at once, so the watcher never sees one half copied."""
        for name in names:
            shutil.copyfile(LARGE_PHOTO, os.path.join(self.staging, name))
        for name in names:
            os.rename(os.path.join(self.staging, name), os.path.join(self.folder.src, name))

    def outputs(self):
        return sorted(name for name in os.listdir(self.folder.dst) if not name.startswith("."))

    def hidden_outputs(self):
        return [name for name in os.listdir(self.folder.dst) if name.startswith(".")]

    def assert_output_decodes(self, name):
        result = subprocess.run([IDENTIFY, "-regard-warnings", "-format", "%wx%h",
                                 os.path.join(self.folder.dst, name)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, f"{name}: {result.stderr}")

    # -- the program ----------------------------------------------------------------------------

    def open_dialog(self, program):
        self.desk.choose_tray_item(program, "ダイアログを開く")
        return wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")[0]

    def keep_sources(self, program):
        """Sets 削除しない through the dialog, which needs watching stopped for it."""
        self.open_dialog(program)
        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, WATCHING_ENDED)
        self.desk.click_accessible(program, "radio button", "削除しない")
        self.desk.press_button(program, "監視開始")
        self.desk.close_box(program, WATCHING_STARTED)

    def wait_until_mid_batch(self, keep):
        """Some pictures done, one being written, sources still waiting, and with kept sources
        the converted ones parked."""
        def mid_batch():
            sources = os.listdir(self.folder.src)
            return (self.outputs() and self.hidden_outputs()
                    and any(name.startswith("photo") for name in sources)
                    and (not keep or any("$$$" in name for name in sources)))
        wait_for(mid_batch, "the batch to be under way", timeout=240, interval=0.05)

    def assert_batch_stopped_cleanly(self, photos, keep):
        outputs = self.outputs()
        sources = sorted(os.listdir(self.folder.src))
        # Stopped, not finished: some were never started, and at least one was done.
        self.assertTrue(outputs, "nothing was converted before the exit")
        self.assertLess(len(outputs), len(photos), "the exit waited for the whole batch")
        self.assertLessEqual(set(outputs), set(photos))
        for name in outputs:
            self.assert_output_decodes(name)
        self.assertEqual(self.hidden_outputs(), [])
        # Every source is under its own name: all of them when kept, else those not converted.
        self.assertEqual(sources, photos if keep else sorted(set(photos) - set(outputs)))
        self.assertEqual([name for name in os.listdir(self.folder.bin) if ".parked" in name], [])
        self.assertEqual(os.path.getsize(self.folder.log), 0)

    def stop_mid_batch(self, keep, stop, prepare=None):
        """Starts the program, fills the input folder and stops the program by stop(program)
        in the middle of the batch (after prepare(program), before the batch); checks that it
        ended before the batch and cleanly."""
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        if keep:
            self.keep_sources(program)
        if prepare:
            prepare(program)
        photos = photo_names(0, EXIT_BATCH_PICTURES)
        self.move_in(photos)
        self.wait_until_mid_batch(keep)
        stop(program)
        status = program.wait_exit(timeout=EXIT_SECONDS)
        self.assert_exited_cleanly(program, status)
        self.assert_batch_stopped_cleanly(photos, keep)

    def ask_exit(self, program):
        self.desk.choose_tray_item(program, "終了")
        self.desk.wait_for_box(program, EXIT_QUESTION)

    def answer_exit_yes(self, program):
        _, _, buttons = self.desk.wait_for_box(program, EXIT_QUESTION)
        yes = [button for button in buttons
               if button.replace("&", "").startswith(("Yes", "はい"))]
        self.assertTrue(yes, buttons)
        self.assertTrue(self.desk.press_once(program, yes[0], EXIT_QUESTION), "pressing Yes")

    def open_version_box(self, program, dialog=None):
        """Right press on the dialog's background, then its version item."""
        dialog = dialog or self.open_dialog(program)
        items, selected = self.desk.open_context_menu(program, dialog, *DIALOG_BACKGROUND)
        about = [item for item in items if item.startswith(ABOUT_ITEM)]
        self.assertEqual(len(about), 1, items)
        self.desk.choose_in_open_menu(items, selected, about[0])
        wait_for(lambda: self.desk.visible_windows(ABOUT_TITLE), "the version box")

    @staticmethod
    def send(signal_number):
        def stop(program):
            os.kill(program.pid, signal_number)
        return stop

    # -- the cases ------------------------------------------------------------------------------

    def assert_batch_goes_on_while(self, program, box_is_open):
        """Moves more photographs in while a box is open: they are converted before it closes."""
        more = photo_names(HALF_BATCH_PICTURES, HALF_BATCH_PICTURES)
        self.move_in(more)
        expected = photo_names(0, 2 * HALF_BATCH_PICTURES)
        wait_for(lambda: self.outputs() == expected and not os.listdir(self.folder.src),
                 "the pictures moved in while the box is open", timeout=240)
        self.assertTrue(box_is_open(), "the box closed by itself")
        self.assertEqual(self.hidden_outputs(), [])
        self.assertEqual(os.path.getsize(self.folder.log), 0)

    def test_batch_goes_on_while_the_exit_question_is_open(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        self.move_in(photo_names(0, HALF_BATCH_PICTURES))
        wait_for(self.outputs, "the first converted picture", timeout=120)
        self.desk.choose_tray_item(program, "終了")
        self.desk.wait_for_box(program, EXIT_QUESTION)

        self.assert_batch_goes_on_while(
            program, lambda: any(EXIT_QUESTION in texts for _, texts, _ in
                                 self.desk.boxes(program)))

        self.desk.answer(program, EXIT_QUESTION, yes=False)
        self.assertTrue(program.running())
        self.assertFalse(os.path.exists(os.path.join(self.folder.src, "FORSTOP")))
        # Still watching: a picture that comes now is converted.
        self.move_in(["after.jpg"])
        wait_for(lambda: "after.jpg" in self.outputs() and not os.listdir(self.folder.src),
                 "the picture after the question", timeout=120)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_batch_goes_on_while_the_version_box_is_open(self):
        program = self.start_watching()
        dialog = self.open_dialog(program)
        self.move_in(photo_names(0, HALF_BATCH_PICTURES))
        wait_for(self.outputs, "the first converted picture", timeout=120)
        self.open_version_box(program, dialog)

        self.assert_batch_goes_on_while(
            program, lambda: self.desk.visible_windows(ABOUT_TITLE))

        self.desk.press_in_box(program, "OK", ABOUT_TEXT)
        wait_for(lambda: not self.desk.visible_windows(ABOUT_TITLE), "the version box to close")
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_exit_during_a_batch_of_kept_sources_comes_at_once(self):
        # Asked before the batch: finding the tray's items takes longer than a picture.
        self.stop_mid_batch(keep=True, stop=self.answer_exit_yes, prepare=self.ask_exit)

    def test_termination_signal_during_a_batch_comes_at_once(self):
        # At logout a box may be open: its own loop is then beneath the signal's handler.
        cases = [(signal.SIGTERM, False, None), (signal.SIGTERM, True, None),
                 (signal.SIGHUP, True, self.ask_exit),
                 (signal.SIGINT, False, self.open_version_box)]
        for signal_number, keep, prepare in cases:
            with self.subTest(signal=signal_number.name, keep=keep,
                              box=prepare.__name__ if prepare else None):
                try:
                    self.stop_mid_batch(keep=keep, stop=self.send(signal_number),
                                        prepare=prepare)
                finally:
                    # A case that failed leaves no instance and no pictures to the next.
                    for program in self.desk.programs:
                        if program.running():
                            program.process.kill()
                            program.wait_exit()
                    for folder in (self.folder.src, self.folder.dst):
                        for name in os.listdir(folder):
                            os.remove(os.path.join(folder, name))

    def test_termination_signal_while_a_manual_conversion_waits_in_its_box(self):
        program = self.start_watching()
        self.open_dialog(program)
        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, WATCHING_ENDED)
        # A file that is no picture comes first: its box holds the conversion while the
        # photographs behind it are being converted ahead into hidden files.
        with open(os.path.join(self.folder.src, "aa-damaged.jpg"), "wb") as damaged:
            damaged.write(NOT_A_PICTURE)
        photos = photo_names(0, HALF_BATCH_PICTURES)
        self.move_in(photos)
        self.desk.press_button(program, "手動で変換")
        failure = os.path.join(self.folder.dst, "aa-damaged.jpg") + "は変換できませんでした。"
        self.desk.wait_for_box(program, failure)
        wait_for(self.hidden_outputs, "the pictures behind converted ahead")

        self.send(signal.SIGTERM)(program)
        status = program.wait_exit(timeout=EXIT_SECONDS)
        self.assert_exited_cleanly(program, status)
        self.assertEqual(os.listdir(self.folder.dst), [])
        self.assertEqual(sorted(os.listdir(self.folder.src)), ["aa-damaged.jpg"] + photos)
        with open(self.folder.log, encoding="utf-8", newline="") as log:
            self.assertEqual(log.read(), failure + "\r\n")

    def test_termination_signal_in_a_manual_conversion_opens_no_further_box(self):
        # With 継承する a picture that fails has a second line, the time stamps', and so a
        # second box behind the first.
        program = self.start_watching()
        self.open_dialog(program)
        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, WATCHING_ENDED)
        self.desk.click_accessible(program, "radio button", "継承する")
        damaged = os.path.join(self.folder.src, "aa-damaged.jpg")
        with open(damaged, "wb") as file:
            file.write(NOT_A_PICTURE)
        photos = photo_names(0, 4)
        self.move_in(photos)
        self.desk.press_button(program, "手動で変換")
        failure = os.path.join(self.folder.dst, "aa-damaged.jpg") + NOT_CONVERTED
        self.desk.wait_for_box(program, failure)
        wait_for(self.hidden_outputs, "the photographs behind converted ahead")

        os.kill(program.pid, signal.SIGTERM)
        self.assert_exited_cleanly(program, program.wait_exit(timeout=SIGNAL_EXIT_SECONDS))
        # The box that was open was the last: the time stamps' line went to the log only, and
        # the damaged file, parked after it, has its name back.
        self.assertEqual(program.messages()[-1], failure)
        self.assertEqual(os.listdir(self.folder.dst), [])
        self.assertEqual(sorted(os.listdir(self.folder.src)), ["aa-damaged.jpg"] + photos)
        self.assertEqual([name for name in os.listdir(self.folder.bin) if ".parked" in name], [])
        with open(self.folder.log, encoding="utf-8", newline="") as log:
            self.assertEqual(log.read(), f"{failure}\r\n{damaged}{TIMESTAMP_NOT_PASSED}\r\n")

    def stop_button_enabled(self, program):
        states = [node["enabled"] for node in self.desk.accessible_nodes(program)
                  if node["role"] == "push button" and node["name"] == "監視中止"
                  and node["showing"]]
        return states[0] if states else None

    def test_stop_watching_is_refused_during_a_batch_and_works_after_it(self):
        program = self.start_watching()
        self.open_dialog(program)
        self.assertTrue(self.stop_button_enabled(program))
        photos = photo_names(0, HALF_BATCH_PICTURES)
        # One still being copied in holds the batch open however fast the machine converts the
        # others, so the click below lands in the batch.
        copying = os.path.join(self.folder.src, "zz-copying.jpg")
        with GrowingPicture(LARGE_PHOTO, copying):
            self.move_in(photos)
            wait_for(self.outputs, "the first converted picture", timeout=120)
            self.assertIs(self.stop_button_enabled(program), False)
            self.desk.click_accessible(program, "push button", "監視中止")
            self.assertNotIn("zz-copying.jpg", self.outputs())
        photos = sorted(photos + ["zz-copying.jpg"])
        wait_for(lambda: self.outputs() == photos and not os.listdir(self.folder.src),
                 "the whole batch", timeout=240)
        wait_for(lambda: self.stop_button_enabled(program), "the stop button after the batch")
        # The click was refused: still watching, a picture that comes now is converted.
        self.assertTrue(program.watches(self.folder.src))
        self.move_in(["after.jpg"])
        wait_for(lambda: "after.jpg" in self.outputs() and not os.listdir(self.folder.src),
                 "the picture after the batch", timeout=120)
        self.assertEqual(self.desk.boxes(program), [])
        for name in photos:
            self.assert_output_decodes(name)
        self.assertEqual(self.hidden_outputs(), [])
        self.assertEqual(os.path.getsize(self.folder.log), 0)

        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, WATCHING_ENDED)
        wait_for(lambda: not program.watches(self.folder.src), "watching to end")
        self.assertFalse(os.path.exists(os.path.join(self.folder.src, "FORSTOP")))
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

class SignalDuringStartUpTest(DesktopTestCase):
    desktop = staticmethod(lambda: Desktop(tray="trayer"))
    tools = staticmethod(lambda: missing_tools("trayer"))

    def test_termination_signal_closes_a_start_up_box_and_ends_the_program(self):
        refusal = "durationの設定が正しくありません。起動できません。"
        cases = [("refused setting", {"duration": ""}, refusal),
                 ("start box", {}, WATCHING_STARTED),
                 # Its own timer goes with the box.
                 ("start box that closes itself", {"startbox": "3600"}, WATCHING_STARTED)]
        for name, settings, text in cases:
            with self.subTest(name):
                folder = ProgramFolder(os.path.join(self.desk.root, name.replace(" ", "-")))
                folder.install(PROGRAM)
                folder.write_ini(**settings)
                program = self.desk.start(folder)
                try:
                    self.desk.wait_for_box(program, text)
                    os.kill(program.pid, signal.SIGTERM)
                    self.assertEqual(program.wait_exit(timeout=SIGNAL_EXIT_SECONDS), 0)
                finally:
                    if program.running():
                        program.process.kill()
                        program.wait_exit()
                self.assertEqual(program.messages()[-1], text)
                self.assertFalse(os.path.exists(os.path.join(folder.src, "FORSTOP")))
                wait_for(self.desk.tray_is_empty, "the icon to leave the tray")


if __name__ == "__main__":
    unittest.main(verbosity=2)
