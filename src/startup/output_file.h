// The output files of rf2c, rf2asm and rf2dis, written so that nothing is
// lost: the bytes go to a temporary file in the folder of the output and are
// renamed into place only when all of them are written, so a reader sees the
// old file or the new one, never a part. A path that may not take the output
// is refused before anything is written, and nothing the tool did not create
// is ever removed.
#pragma once
#include <string>
#include <vector>

namespace rf2 {

// Where the output of a tool goes, as checked by check_output.
struct OutputTarget {
  std::string name;           // the path as given, for messages
  std::string path;           // the file replaced: the path with its symbolic links resolved
  bool to_stdout = false;     // written to standard output: "-", or a name of it
  bool discard = false;       // the null device (/dev/null): nothing to keep
  bool exists = false;        // `path` is an existing regular file
  unsigned mode = 0;          // its permission bits, kept by the new file
  unsigned uid = 0, gid = 0;  // its owner, kept when the tool runs as root
};

// Checks that `name` may take the output of a tool that reads the files open
// on `sources` (descriptors; standard input is 0). "-", and any name of the
// file open on standard output (/dev/stdout), mean standard output; the null
// device takes the output as any write to it does. Refused,
// with `error` saying why: the file of a source (by device and inode, under
// any spelling, link or hard link); an existing path that is no regular
// file (a directory, a device, a FIFO); a regular file the tool may not
// write, or that has no write permission at all (even for root); a symbolic
// link to nowhere. A symbolic link to a regular file is followed: the file
// it names is replaced, the link stays.
bool check_output(const std::string& name, const std::vector<int>& sources, OutputTarget& target,
                  std::string& error);

// Writes `bytes` to the target: to standard output, or to a temporary file
// beside `path` that is renamed onto it once complete, with the mode of the
// file it replaces (a new file gets 0666 less the umask). On failure the
// temporary file is removed, whatever was at `path` is left as it was, and
// `error` gives the reason.
bool write_output(const OutputTarget& target, const std::string& bytes, std::string& error);

}  // namespace rf2
