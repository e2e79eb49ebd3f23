/*
 * Defines the process-wide values with their starting values and moves the eight conversion
 * options between these globals and one ConversionOptions value. The folders, times and stop flag
 * stay outside that pair.
 */
#include "dialog/ProcessState.h"

namespace fotoshuttle {

std::string g_strSrcFolder;
std::string g_strDstFolder;
std::string g_strFormat;
std::string g_strResize;
std::string g_strAfter;
std::string g_strTimestamp;
bool g_bRemoveLocation = false;
bool g_bIncludeSubfolders = false;
int g_nWidth = 0;
int g_nHeight = 0;
int g_nDelayTime = 0;
int g_nDuration = 0;
int g_nStartBoxSeconds = 0;
std::atomic<int> g_bStopWatch{0};

ConversionOptions CurrentConversionOptions() {
    // The braces fill ConversionOptions' members in declaration order, so this order must match
    // that struct.
    return ConversionOptions{g_strFormat, g_strResize, g_strAfter,        g_strTimestamp,
                             g_nWidth,    g_nHeight,   g_bRemoveLocation, g_bIncludeSubfolders};
}

void StoreConversionOptions(const ConversionOptions& options) {
    g_strFormat = options.format;
    g_strResize = options.resize;
    g_strAfter = options.after;
    g_strTimestamp = options.timestamp;
    g_nWidth = options.width;
    g_nHeight = options.height;
    g_bRemoveLocation = options.removeLocation;
    g_bIncludeSubfolders = options.includeSubfolders;
}

}  // namespace fotoshuttle
