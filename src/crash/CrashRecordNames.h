// Names of the record files of a report directory and of their sections, as the
// capture side writes them and the report store reads them.
#pragma once

namespace norva::crash::records {

inline constexpr char kBinaryImagesFile[] = "binary_images.crashrecord";
inline constexpr char kExceptionFile[] = "exception.crashrecord";
inline constexpr char kCustomExceptionAFile[] = "custom_exception_a.crashrecord";
inline constexpr char kCustomExceptionBFile[] = "custom_exception_b.crashrecord";
inline constexpr char kSignalFile[] = "signal.crashrecord";
inline constexpr char kMachExceptionFile[] = "mach_exception.crashrecord";
inline constexpr char kMetadataFile[] = "metadata.crashrecord";
inline constexpr char kErrorsAFile[] = "errors_a.crashrecord";
inline constexpr char kErrorsBFile[] = "errors_b.crashrecord";
inline constexpr char kInternalIncrementalKvFile[] = "internal_incremental_kv.crashrecord";
inline constexpr char kInternalCompactedKvFile[] = "internal_compacted_kv.crashrecord";
inline constexpr char kUserIncrementalKvFile[] = "user_incremental_kv.crashrecord";
inline constexpr char kUserCompactedKvFile[] = "user_compacted_kv.crashrecord";
inline constexpr char kLogAFile[] = "log_a.crashrecord";
inline constexpr char kLogBFile[] = "log_b.crashrecord";
// Written when the report is processed on a later launch: the crashing
// thread's frames with function names, files and lines.
inline constexpr char kSymbolicatedFile[] = "symbolicated.crashrecord";

inline constexpr char kSignalSection[] = "signal";
inline constexpr char kExceptionSection[] = "exception";
inline constexpr char kThreadSection[] = "thread";
inline constexpr char kBinaryImageSection[] = "binary_image";
inline constexpr char kIdentitySection[] = "identity";
inline constexpr char kSymbolicatedSection[] = "symbolicated";

}  // namespace norva::crash::records
