#pragma once

#include <string>

#include "imaging/Bitmap.h"
#include "imaging/LoadStatus.h"
#include "imaging/PictureFormats.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// The picture operations of the control dialog, which derives from this class. They keep no
// state between calls. Every operation accepts the null handle (an empty BitmapHandle, or
// nullptr where a picture is read) and fails on it cleanly. Paths are UTF-8 and used exactly
// as given.
class CPictureOperations {
  public:
    virtual ~CPictureOperations() = default;

    // A new picture from a file of any readable format (recognised by its content), composed
    // over the background (the dialog's button colour), with the reason when there is none:
    // not readable, not a picture, damaged, truncated (a file that may still be arriving), or
    // beyond kMaxPicturePixels.
    virtual LoadResult LoadPictureFile(const std::string& path, const BackgroundColor& background);

    // Each writes the picture to exactly this path and returns 1, or returns 0 and leaves an
    // existing file at the path as it was. They ask GetEncoderClsid (through the virtual
    // table) for the encoder of their format's MIME type; EMF has none, so SaveAsEmf returns
    // 0. The picture is neither changed nor released.
    virtual int SaveAsBmp(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsPng(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsJpeg(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsGif(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsTiff(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsEmf(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsWebp(const std::string& path, const Bitmap* bitmap);
    virtual int SaveAsAvif(const std::string& path, const Bitmap* bitmap);

    // Position (from 0) of the first encoder whose MIME type equals mimeType exactly (case
    // matters), after storing its identifier in *clsid; -1 (clsid untouched) when none does.
    virtual int GetEncoderClsid(const std::string& mimeType, EncoderId* clsid);

    // A new picture of newWidth x newHeight, bilinear in 8-bit fixed point (see
    // imaging/Resampling.h), or the null handle. The source stays the caller's, unchanged.
    virtual BitmapHandle ResizeBitmap(const Bitmap* source, int newWidth, int newHeight);

  protected:
    // The one save routine behind SaveAs*: encoder chosen by the format's MIME type through
    // GetEncoderClsid, written to a temporary file, renamed over path on success.
    int SaveInFormat(const std::string& path, const Bitmap* bitmap, std::string_view formatName);
};

}  // namespace fotoshuttle
