#pragma once

#include <string>

#include "imaging/PictureFormats.h"

namespace fotoshuttle {

// The seven conversion choices as one value, initially those the program starts with. Texts are
// compared whole and case-sensitively: only "change" resizes, only "del" deletes sources, only
// "heritage" passes file times on.
struct ConversionOptions {
    // A format's output extension (PictureFormats); anything else converts nothing.
    std::string format = std::string(DefaultOutputFormat().outputExtension);
    std::string resize = "nochange";
    std::string after = "del";
    std::string timestamp = "noheritage";
    int width = 0;
    int height = 0;
    // No output carries GPS data.
    bool removeLocation = false;
    // Pictures in folders below the input folder are converted too, each into the same folder
    // below the output folder.
    bool includeSubfolders = false;

    bool Resizes() const { return resize == "change"; }
    bool DeletesSources() const { return after == "del"; }
    bool PassesTimesOn() const { return timestamp == "heritage"; }
};

}  // namespace fotoshuttle
