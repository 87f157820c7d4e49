#pragma once
// Why a write failed, as far as the caller must tell the user.

namespace Platform {

// Right after a failed file create or write in this thread: true when the disk
// (or the user's quota on it) is full.
bool lastErrorIsDiskFull();

} // namespace Platform
