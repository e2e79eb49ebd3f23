#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"

namespace fotoshuttle {

// How the four bytes of each pixel a decoder left in a picture are to be read.
enum class SampleEncoding {
    Bgra,          // blue, green, red, alpha: the picture's own layout
    Cmyk,          // cyan, magenta, yellow, black; 255 is full ink (TIFF, most JPEG writers)
    InvertedCmyk,  // the same with 0 as full ink (JPEG with an Adobe marker)
};

// The colours of a decoded picture as its source describes them.
struct SourceColour {
    SampleEncoding encoding = SampleEncoding::Bgra;
    bool grey = false;                     // one colour channel, copied into blue, green, red
    std::vector<std::uint8_t> iccProfile;  // the embedded ICC profile, empty when none
};

// Makes the picture's pixels sRGB blue, green, red with alpha 255, in place: CMYK through
// its profile, or by the usual inversion when it has none that fits; RGB and grey through a
// profile that is not sRGB, relative colorimetric with black-point compensation. Pixels
// without a profile, or with one that is sRGB in effect (converting would move no colour by
// a whole level), stay exactly as they are. A damaged or unsuitable profile is ignored. True
// when a profile changed the pixels. Keeps no state: pictures may be converted at once on
// several threads.
bool ConvertToSrgb(Bitmap& picture, const SourceColour& colour);

// The same conversion through a profile, prepared once and applied to parts of a picture
// (tiles, bands of rows) on any number of threads at once.
class SrgbConversion {
  public:
    explicit SrgbConversion(const SourceColour& colour);
    ~SrgbConversion();
    SrgbConversion(SrgbConversion&&) noexcept;
    SrgbConversion(const SrgbConversion&) = delete;
    SrgbConversion& operator=(const SrgbConversion&) = delete;

    // Whether the profile moves colours; not when it is missing, unusable or sRGB in effect.
    bool Converts() const { return m_state != nullptr; }
    // The profile is sRGB in effect: the pixels stay exactly as they are.
    bool AlreadySrgb() const { return m_alreadySrgb; }
    // Converts count pixels of blue, green, red and alpha (or CMYK) in place.
    void Apply(std::uint8_t* pixels, std::size_t count) const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_alreadySrgb = false;
};

}  // namespace fotoshuttle
