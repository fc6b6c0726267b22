// Sync files on disk: a file is written under a temporary name in its folder and renamed onto the
// final name only once it is complete and on the disk, so a crash or a pulled stick never leaves a
// half file under the final name.
//
// Thread safety: free functions; two writes to the same destination race only on the final rename.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/sync_file.h"

namespace ledgerfoil::sync {

struct WrittenFile {
  orm::offline::Header header;
  std::string checksum;  // SHA-256 of the file, 64 lowercase hex digits
};

// Seals the payload into `destination`: "create sync file: %w" when the temporary file cannot be
// made, "write sync file: %w" when sealing, writing, flushing or closing fails, "save sync file: %w"
// when the rename (or the flush of the folder) fails. The temporary file is gone on every way out.
// A digest as the checksum of a sync-file record: lowercase hexadecimal digits.
std::string checksumText(std::span<const uint8_t> digest);

Result<WrittenFile> writeSyncFile(const std::filesystem::path& destination, const orm::offline::WriteArgs& args,
                                  const orm::offline::Payload& payload, const orm::offline::SealInputs& seal);

}  // namespace ledgerfoil::sync
