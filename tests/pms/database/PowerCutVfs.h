// PowerCutVfs: an SQLite file layer that remembers what a power cut would leave
// behind. Every write reaches the real file as usual; at each sync the file's
// content is copied aside, as the disk would hold it from then on. cut() takes
// those copies as they are at that moment; after the connections are gone,
// restore() puts them back (a file never synced is removed, and so is the shared
// memory index, which no disk keeps), so the next open sees the files as a machine
// coming back from a power cut could find them.
//
// Installed as the default file layer while it lives, so every connection the
// test opens goes through it. One at a time; one thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace norva::test {

class PowerCutVfs {
 public:
  // What a cut leaves: per file, its content as last synced, or none.
  using DiskState = std::map<std::string, std::optional<std::string>>;

  PowerCutVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "norva-power-cut";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &PowerCutVfs::open;
    vfs_.xDelete = &PowerCutVfs::remove;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~PowerCutVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  PowerCutVfs(const PowerCutVfs&) = delete;
  PowerCutVfs& operator=(const PowerCutVfs&) = delete;

  DiskState cut() const { return synced_; }

  // Puts the files back as `state` has them. Call with every connection closed.
  static void restore(const DiskState& state) {
    for (const auto& [path, content] : state) {
      std::error_code ec;
      if (!content) {
        std::filesystem::remove(path, ec);
        continue;
      }
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(content->data(), static_cast<std::streamsize>(content->size()));
    }
    for (const auto& [path, content] : state) {
      std::error_code ec;
      std::filesystem::remove(path + "-shm", ec);
    }
  }

  int syncs() const { return syncs_; }

 private:
  struct File {
    sqlite3_file base;
    PowerCutVfs* owner;
    std::string* path;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static PowerCutVfs& of(sqlite3_vfs* vfs) { return *static_cast<PowerCutVfs*>(vfs->pAppData); }
  static File& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    PowerCutVfs& self = of(vfs);
    File& f = of(file);
    f.base.pMethods = nullptr;
    int rc = self.real_->xOpen(self.real_, name, f.real(), flags, outFlags);
    if (rc != SQLITE_OK || !f.real()->pMethods) return rc;
    f.owner = &self;
    f.path = new std::string(name ? name : "");
    // A file seen for the first time holds, for the disk, what it held before.
    if (!f.path->empty() && !self.synced_.count(*f.path)) {
      if (std::filesystem::exists(*f.path) && std::filesystem::file_size(*f.path) > 0)
        self.synced_[*f.path] = contentOf(*f.path);
      else
        self.synced_[*f.path] = std::nullopt;
    }
    f.base.pMethods = &self.methodsFor(f.real()->pMethods);
    return rc;
  }

  // The real file's methods, with close and sync passing through us first.
  const sqlite3_io_methods& methodsFor(const sqlite3_io_methods* real) {
    auto it = wrapped_.find(real);
    if (it != wrapped_.end()) return it->second;
    sqlite3_io_methods m = *real;
    m.xClose = &PowerCutVfs::close;
    m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return fwd(f)->pMethods->xRead(fwd(f), b, n, o); };
    m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return fwd(f)->pMethods->xWrite(fwd(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return fwd(f)->pMethods->xTruncate(fwd(f), s); };
    m.xSync = &PowerCutVfs::sync;
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return fwd(f)->pMethods->xFileSize(fwd(f), s); };
    m.xLock = [](sqlite3_file* f, int l) { return fwd(f)->pMethods->xLock(fwd(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return fwd(f)->pMethods->xUnlock(fwd(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return fwd(f)->pMethods->xCheckReservedLock(fwd(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) { return fwd(f)->pMethods->xFileControl(fwd(f), op, a); };
    m.xSectorSize = [](sqlite3_file* f) { return fwd(f)->pMethods->xSectorSize(fwd(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return fwd(f)->pMethods->xDeviceCharacteristics(fwd(f)); };
    if (real->iVersion >= 2) {
      m.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
        return fwd(f)->pMethods->xShmMap(fwd(f), i, s, e, p);
      };
      m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return fwd(f)->pMethods->xShmLock(fwd(f), o, n, fl); };
      m.xShmBarrier = [](sqlite3_file* f) { fwd(f)->pMethods->xShmBarrier(fwd(f)); };
      m.xShmUnmap = [](sqlite3_file* f, int d) { return fwd(f)->pMethods->xShmUnmap(fwd(f), d); };
    }
    if (real->iVersion >= 3) {
      // No memory mapping: every read goes through xRead.
      m.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
        *p = nullptr;
        return SQLITE_OK;
      };
      m.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    }
    return wrapped_.emplace(real, m).first->second;
  }

  static sqlite3_file* fwd(sqlite3_file* f) { return of(f).real(); }

  static int close(sqlite3_file* file) {
    File& f = of(file);
    int rc = f.real()->pMethods->xClose(f.real());
    delete f.path;
    f.path = nullptr;
    return rc;
  }

  static int sync(sqlite3_file* file, int flags) {
    File& f = of(file);
    int rc = f.real()->pMethods->xSync(f.real(), flags);
    if (rc == SQLITE_OK && f.path && !f.path->empty()) {
      f.owner->synced_[*f.path] = contentOf(*f.path);
      ++f.owner->syncs_;
    }
    return rc;
  }

  static int remove(sqlite3_vfs* vfs, const char* name, int syncDir) {
    PowerCutVfs& self = of(vfs);
    int rc = self.real_->xDelete(self.real_, name, syncDir);
    if (rc == SQLITE_OK && name) self.synced_[name] = std::nullopt;
    return rc;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::map<const sqlite3_io_methods*, sqlite3_io_methods> wrapped_;
  DiskState synced_;
  int syncs_ = 0;
};

}  // namespace norva::test
