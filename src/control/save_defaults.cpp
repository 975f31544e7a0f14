/*
 * Saves the settings by reading the whole program file into memory, rewriting the defaults block
 * in that copy and handing the complete image back to replace the file. Each failure handled here
 * ends the process with status 1.
 */
#include <cstdio>
#include <cstdlib>

#include "control/defaults_block.h"
#include "platform/platform.h"

static const char ProgramFileName[] = "lwclk.exe";

// Takes ownership of image, which may be null since free ignores a null pointer.
[[noreturn]] static void SaveFailed(const char *what, std::uint8_t *image) {
  std::printf("Error: %s program file LWCLK.EXE: %s\n", what, ProgramFileError());
  std::free(image);
  std::exit(1);
}

void SaveDefaults() {
  if (!OpenProgramFile(ProgramFileName)) {
    std::printf("Error: Program file LWCLK.EXE not found.\n");
    std::exit(1);
  }
  const std::int64_t length = ProgramFileLength();
  if (length < 0) {
    CloseProgramFile();
    SaveFailed("Cannot measure", nullptr);
  }
  const auto size = static_cast<std::size_t>(length);
  // malloc(0) may return null, which would look like exhausted memory, so an empty file asks for
  // one byte.
  auto *image = static_cast<std::uint8_t *>(std::malloc(size > 0 ? size : 1));
  if (image == nullptr) {
    CloseProgramFile();
    std::printf("Error: malloc failed\n");
    std::exit(1);
  }
  if (!ReadProgramFile(image, size)) {
    CloseProgramFile();
    SaveFailed("Cannot read", image);
  }
  if (!CloseProgramFile()) {
    SaveFailed("Cannot close", image);
  }
  // Without a marker the image goes back unchanged, as the file was.
  RewriteDefaultsImage(image, size, Settings);
  if (!ReplaceProgramFile(image, size)) {
    SaveFailed("Cannot write", image);
  }
  std::free(image);
}
