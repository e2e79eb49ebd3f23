#pragma once

#include <atomic>
#include <string>

#include "convert/ConversionOptions.h"

// The process-wide state. Only the dialog and the application read or write it; everything
// below them is handed what it needs as values (and the watcher the stop flag itself).
// Strings start empty and numbers at 0; the settings loader fills the folders and times once,
// the dialog writes the conversion options.
namespace fotoshuttle {

extern std::string g_strSrcFolder;
extern std::string g_strDstFolder;
extern std::string g_strFormat;     // an output extension of the format table, or "noselection"
extern std::string g_strResize;     // "change", "nochange" or "noselection"
extern std::string g_strAfter;      // "del", "nodel" or "noselection"
extern std::string g_strTimestamp;  // "heritage", "noheritage" or "noselection"
extern bool g_bRemoveLocation;      // no output carries GPS data
extern bool g_bIncludeSubfolders;   // the folders below the input folder are converted too
extern int g_nWidth;
extern int g_nHeight;
extern int g_nDelayTime;        // ms before each watched batch
extern int g_nDuration;         // ms the watcher waits before it looks at the stop request again
extern int g_nStartBoxSeconds;  // the start box closes itself after this long; 0: it waits

// 1 = watching is stopped or asked to stop, 0 = watching. The only value both threads write.
extern std::atomic<int> g_bStopWatch;

// The conversion options (g_strFormat ... g_nHeight, g_bRemoveLocation,
// g_bIncludeSubfolders) as one value, and back.
ConversionOptions CurrentConversionOptions();
void StoreConversionOptions(const ConversionOptions& options);

}  // namespace fotoshuttle
