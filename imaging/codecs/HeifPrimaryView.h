#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/codecs/HeifItems.h"

namespace fotoshuttle {

// Phones put much beside the picture a HEIF file shows: thumbnails, HDR gain maps and the
// "tmap" items derived from them, depth maps, mattes, styles, and metadata items that refer to
// several pictures at once. libheif 1.15 interprets every item of a file and refuses the whole
// file for one it cannot place (every iPhone photograph since iOS 18). The primary picture needs
// only its own items: itself, the tiles or pictures it is derived from, its alpha plane and its
// EXIF.
//
// This view is the same file with a "meta" box that lists only those items and references (and
// their properties' associations in the one box the standard allows, which libavif insists on): the
// original "meta" box turned into a "free" box, and the reduced one appended after the end of
// the file, so every offset into the file (the coded tiles) stays where it was and nothing of
// them is copied.
class HeifPrimaryView {
  public:
    enum class Refusal {
        TooLarge,  // a picture the primary needs declares more pixels than the limit
        Damaged,   // the primary picture or what it needs is missing or malformed
    };

    // The view of the file showing the needed items (ItemsOfPrimaryPicture), or why its primary
    // picture cannot be had; a file whose items are all needed gives a view with nothing changed.
    struct Made;
    static Made Make(std::span<const std::uint8_t> file, const HeifItems& items,
                     const std::vector<HeifItems::ItemId>& needed);

    bool Changed() const { return !m_meta.empty(); }
    std::uint64_t Size() const { return m_file.size() + m_meta.size(); }
    // Copies bytes of the view; false where they run beyond its end.
    bool Read(std::uint64_t offset, void* out, std::size_t length) const;
    // The bytes where they lie in one piece, as they are, in the file or in the new box; null
    // where they must be read (a renamed box's name among them, or across both).
    const std::uint8_t* Direct(std::uint64_t offset, std::size_t length) const;

  private:
    struct Patch {
        std::uint64_t offset = 0;
        std::uint8_t bytes[4] = {};
    };

    std::span<const std::uint8_t> m_file;
    std::vector<Patch> m_patches;
    std::vector<std::uint8_t> m_meta;
};

struct HeifPrimaryView::Made {
    std::optional<HeifPrimaryView> view;
    std::optional<Refusal> refusal;  // set exactly when view is not
};

// The items the primary picture needs, the primary first: the primary (or, where the primary
// is a tone-mapped rendition, "tmap", the base picture it is derived from), the items it is
// derived from ("dimg", to any depth), its alpha plane and what that is derived from, and its
// EXIF. Nullopt when a needed item is missing or the derivations loop.
std::optional<std::vector<HeifItems::ItemId>> ItemsOfPrimaryPicture(const HeifItems& items);

// What a HEIF or AVIF file holds for its primary picture, read once for whichever decoder takes
// it: its items, those the primary needs, and the view of them for libheif and libavif. All
// empty where our reading cannot follow the container: the libraries read the file as it
// stands then.
struct HeifPrimary {
    std::optional<HeifItems> items;
    std::vector<HeifItems::ItemId> needed;
    std::optional<HeifPrimaryView> view;
    std::optional<HeifPrimaryView::Refusal> refusal;  // the primary cannot be had
};

HeifPrimary ReadHeifPrimary(std::span<const std::uint8_t> file);

}  // namespace fotoshuttle
