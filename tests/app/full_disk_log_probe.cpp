// Writes log lines through DailyLogFile into a folder on a small file system
// that it fills in between, as a full disk would, then prints the log file.
// The logging test runs it in a private mount namespace on a tiny tmpfs.
//
//   mirn_full_disk_log_probe <folder on the small file system> [held|cut|restart]
//
// held (the default): the cut, a line lost while full and the next line,
// all in this one process. cut: only the cut, then the process ends.
// restart: one line, as the first of a program started after a cut.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/logging/daily_log_file.h"

namespace {

constexpr std::string_view kDay = "2026-01-31";

// Takes every free block of the file system; false when it found none free.
bool fill_up(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  bool filled = false;
  for (;;) {
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    filled = true;
  }
  ::close(fd);
  return filled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string mode = argc == 3 ? argv[2] : "held";
  const std::string filler = (folder / "filler").string();
  mirn::app::DailyLogFile log(folder);

  if (mode == "held" || mode == "cut") {
    log.write({std::string(kDay), "first\n"});
    if (!fill_up(filler)) return 3;
    // Longer than the room left in the log file's last block: the disk takes
    // a part of it, then refuses the rest.
    log.write({std::string(kDay), std::string(6000, 'x') + "\n"});
    if (mode == "held") log.write({std::string(kDay), "lost while full\n"});
    std::filesystem::remove(filler);
    if (mode == "cut") return 0;
  } else if (mode != "restart") {
    return 2;
  }
  log.write({std::string(kDay), "third\n"});

  std::ifstream file(folder / ("mirn.log." + std::string(kDay)), std::ios::binary);
  std::cout << std::string(std::istreambuf_iterator<char>(file), {});
  return 0;
}
