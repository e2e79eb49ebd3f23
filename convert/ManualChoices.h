#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/ConversionOptions.h"

namespace fotoshuttle {

// Smaller sizes asked for become this.
inline constexpr int kSmallestOutputSide = 15;

// The state of the dialog's choice controls at the moment of a manual conversion or a start.
struct ChoiceControls {
    // The output extensions of the checked format buttons (IDC_FMT_...), in the order of
    // PictureFormats.
    std::vector<std::string> checkedFormats;
    bool noResizeSelected = false;       // IDC_NO_RESIZE
    bool resizeSelected = false;         // IDC_RESIZE
    std::string sizeUpperText;           // IDC_SIZE_UPPER, gives the width
    std::string sizeLowerText;           // IDC_SIZE_LOWER, gives the height
    bool deleteSelected = false;         // IDC_DELETE_SRC
    bool keepSelected = false;           // IDC_KEEP_SRC
    bool noInheritSelected = false;      // IDC_NO_INHERIT
    bool inheritSelected = false;        // IDC_INHERIT
    bool removeLocationChecked = false;  // IDC_REMOVE_LOCATION
    bool subfoldersChecked = false;      // IDC_SUBFOLDERS
};

struct ManualChoiceOutcome {
    // What is to be stored as the process's choices, whether or not a check failed: every value
    // read up to the failed check, the earlier choices beyond it.
    ConversionOptions options;
    // The box to show when a check failed; the conversion or the start does not go on then.
    std::optional<std::string> refusal;
};

// Reads the choices in the manual order (format, resize, sizes, after, time stamp, location,
// subfolders; the last two check boxes, which always hold a choice) over the
// choices stored before. Each value is taken before it is checked, and the first failed check
// ends the reading with its message. Sizes below 15 become 15; a later checked button wins
// over an earlier one.
ManualChoiceOutcome ReadManualChoices(const ChoiceControls& controls,
                                      const ConversionOptions& storedBefore);

}  // namespace fotoshuttle
