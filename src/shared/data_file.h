// The data files: where they lie, and reading one. Every data file is read
// the same way: as a regular file only, opened so that a FIFO or a device
// in its place cannot hang the program, and an empty regular file counts as
// missing (it is what an interrupted copy leaves behind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the data files lie: empty (the current directory) or a directory
// path ending in "/".
extern std::string WorkingDir;

// WorkingDir + name.
std::string DataFilePath(const std::string& name);

enum class DataFileState { Ready, Missing, Empty };

// An open data file. Missing also stands for a directory, a link to one, a
// FIFO or anything else that is not a readable regular file: such things
// are the user's and are never removed.
struct DataFile {
  DataFileState state = DataFileState::Missing;
  int fd = -1;
};

DataFile OpenDataFile(const std::string& path);
// Whether a regular file that is not empty stands at `path` (a link to one
// counts), without opening it: a file that cannot be read is there too.
bool DataFileIsThere(const std::string& path);
void CloseDataFile(DataFile& file);
// Up to `count` bytes from `offset`; fewer at the end of the file.
std::string ReadDataBytes(const DataFile& file, std::int64_t offset, std::size_t count);

// The first `limit` bytes of a data file in one go. An empty result with
// state Ready cannot happen: a file that yields no bytes is Empty, or
// Missing when it could not be read.
struct DataFileBytes {
  DataFileState state = DataFileState::Missing;
  std::string bytes;
};
DataFileBytes ReadDataFile(const std::string& path, std::size_t limit);

// Removes `path` only if it is, looked at again just now, an empty regular
// file: never a link to one, never what has taken its place meanwhile.
void RemoveEmptyFile(const std::string& path);
