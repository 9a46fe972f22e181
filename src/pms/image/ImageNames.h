// Names and texts of the image downloader and cache: notifications they post or
// observe on the Env's notification centre, and the lines they log.
#pragma once

namespace norva::pms::imagenames {

// Posted (object nil) when a download starts, and when it ends, fails or is
// cancelled: hooks for a network-activity indicator.
inline constexpr char kDownloadStartNotification[] = "OvelaWebImageDownloadStartNotification";
inline constexpr char kDownloadStopNotification[] = "OvelaWebImageDownloadStopNotification";

// The platform's application events the image cache listens for. Hosts post them
// by name on the notification centre.
inline constexpr char kApplicationDidReceiveMemoryWarning[] = "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr char kApplicationDidEnterBackground[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr char kApplicationWillTerminate[] = "UIApplicationWillTerminateNotification";

// The cache's folder inside the caches directory.
inline constexpr char kDiskCacheFolder[] = "ImageCache";

// Log lines; {} are filled in order.
inline constexpr char kLogDownloadFailed[] = "Image download failed : {} : {}";
inline constexpr char kLogDownloadNoImage[] = "Image download gave no image : {} : {}";
inline constexpr char kLogCacheFolderFailed[] = "Image cache could not create {} : {}";
inline constexpr char kLogCacheWriteFailed[] = "Image cache could not write {} : {}";
inline constexpr char kLogCacheReadFailed[] = "Image cache could not read {} : {}";

}  // namespace norva::pms::imagenames
