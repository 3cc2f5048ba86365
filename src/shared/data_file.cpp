/*
 * Opens, reads and checks data files through plain descriptors. ReadDataFile runs the whole
 * course: open, read from the start, settle the state, close. Callers of OpenDataFile must call
 * CloseDataFile themselves, as DataFile has no destructor.
 */
#include "shared/data_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string WorkingDir;

std::string DataFilePath(const std::string& name) { return WorkingDir + name; }

bool DataFileIsThere(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

DataFile OpenDataFile(const std::string& path) {
  DataFile file;
  // Non-blocking, so that a FIFO in the file's place cannot hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return file;
  // Asks the open descriptor, not the path, so the file checked is the file read later.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return file;
  }
  file.fd = fd;
  file.state = info.st_size == 0 ? DataFileState::Empty : DataFileState::Ready;
  return file;
}

// Closing twice does no harm, since the descriptor becomes -1.
void CloseDataFile(DataFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

std::string ReadDataBytes(const DataFile& file, std::int64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  if (file.fd < 0 || offset < 0) return {};
  while (got < count) {
    // pread takes its own offset, so reads do not depend on earlier ones.
    const ssize_t n = pread(file.fd, bytes.data() + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that the file did not fill.
  bytes.resize(got);
  return bytes;
}

DataFileBytes ReadDataFile(const std::string& path, std::size_t limit) {
  DataFileBytes result;
  DataFile file = OpenDataFile(path);
  result.state = file.state;
  if (file.state == DataFileState::Ready) {
    result.bytes = ReadDataBytes(file, 0, limit);
    // A file that grew empty since it was opened counts as empty; one whose
    // read failed, as missing.
    if (result.bytes.empty()) {
      struct stat info {};
      result.state = fstat(file.fd, &info) == 0 && info.st_size == 0 ? DataFileState::Empty : DataFileState::Missing;
    }
  }
  CloseDataFile(file);
  return result;
}

void RemoveEmptyFile(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a link is not taken for a regular file.
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) unlink(path.c_str());
}
