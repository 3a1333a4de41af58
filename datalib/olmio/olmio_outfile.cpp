// olmio: output files. A file opened for writing is held under an exclusive
// advisory lock (flock) for as long as it is open, so that a second run
// writing the same file is refused at once instead of both runs writing over
// each other's blocks; readers take no lock and are never blocked. A file that
// its opening created and that nothing was written to can be removed again
// (removed while the lock is held, so no other writer meets it half gone).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "datalib/olmio/olmio_internal.h"

FILE* olm_outfile_open(Data_File& file, const char* fmode, int* perrval) {
  const char* fname = file.Name.c_str();
  const bool truncate = fmode[0] == 'w';
  const bool create = fmode[0] != 'r';
  const int flags = O_RDWR | O_CLOEXEC | (fmode[0] == 'a' ? O_APPEND : 0);
  bool created = false;
  int fd = -1;
  if (create) {
    fd = ::open(fname, flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  if (fd < 0 && (!create || errno == EEXIST)) fd = ::open(fname, flags);
  if (fd < 0) {
    *perrval = CouldNotOpenFile;
    return nullptr;
  }
  // A regular file is locked before anything is changed (a file system without
  // locks is used without one); a device or pipe is neither locked nor cut.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    *perrval = FileLockedByAnotherWriter;
    return nullptr;
  }
  FILE* stream = nullptr;
  if (!truncate || created || !regular || ::ftruncate(fd, 0) == 0) stream = ::fdopen(fd, fmode);
  if (!stream) {
    ::close(fd);
    *perrval = CouldNotOpenFile;
    return nullptr;
  }
  file.Flags.CreatedFile = created ? 1 : 0;
  return stream;
}

int olm_remove_unused_file(int stream) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file || !file->Flags.CreatedFile || !file->Channel) return 0;
  if (file->DataBlockActivated || olm_stream_size(file->Channel.get()) != 0) return 0;
  if (::unlink(file->Name.c_str()) != 0) return 0;
  file->Flags.CreatedFile = 0;
  return 1;
}
