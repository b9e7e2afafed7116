#include "publisher/aggregator/windows_program.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "common/util/failure.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

constexpr std::size_t kDosHeaderBytes = 64;
constexpr std::size_t kPeOffsetAt = 0x3C;
// "PE\0\0", the COFF header and the optional header up to its subsystem.
constexpr std::size_t kPeHeadersBytes = 4 + 20 + 70;

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::uint16_t kGuiSubsystem = 2;
constexpr std::uint16_t kConsoleSubsystem = 3;

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t Word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(LittleEndian(bytes, at, 2));
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string NotAWindowsProgram(std::string_view bytes) {
  if (bytes.starts_with("#!")) return "a script";
  if (bytes.starts_with("\x7F"
                        "ELF"))
    return "an ELF program, for Linux";
  return "a file that does not start with \"MZ\"";
}

std::string OtherMachine(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "a program for 32-bit x86";
    case 0xAA64:
      return "a program for ARM64";
    case 0x01C4:
      return "a program for ARM";
    default:
      return "a program for machine " + Hex(machine) + " (x64 is " + Hex(kMachineAmd64) + ")";
  }
}

// What the PE headers at pe say against a console program for x64; empty
// when they say nothing.
std::string PeHeadersFault(std::string_view pe) {
  if (!pe.starts_with(std::string_view("PE\0\0", 4))) return "an MS-DOS program";
  const auto machine = Word(pe, 4);
  if (machine != kMachineAmd64) return OtherMachine(machine);
  const auto characteristics = Word(pe, 22);
  if (characteristics & kDll) return "a DLL";
  if (!(characteristics & kExecutableImage)) return "an image not marked executable";
  if (Word(pe, 20) < 70 || Word(pe, 24) != kPe32Plus) return "an image that is not PE32+";
  const auto subsystem = Word(pe, 24 + 68);
  if (subsystem == kGuiSubsystem) return "a windowed (GUI) program";
  if (subsystem != kConsoleSubsystem) {
    return "a program of subsystem " + std::to_string(subsystem) + " (the console is 3)";
  }
  return "";
}

}  // namespace

bool CheckWindowsConsoleProgram(std::string_view head, std::string* error) {
  if (head.size() < kDosHeaderBytes || !head.starts_with("MZ")) {
    return Fail(error, NotAWindowsProgram(head));
  }
  const std::size_t pe = LittleEndian(head, kPeOffsetAt, 4);
  if (pe > head.size() || head.size() - pe < kPeHeadersBytes) {
    return Fail(error, "an MS-DOS program");
  }
  const auto fault = PeHeadersFault(head.substr(pe, kPeHeadersBytes));
  return fault.empty() || Fail(error, fault);
}

bool CheckWindowsConsoleProgramFile(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  const auto unreadable = [error] {
    return Fail(error, "a file that cannot be read (" + failure::ErrnoText() + ")");
  };
  if (!in.is_open()) return unreadable();
  std::string head(kDosHeaderBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return unreadable();
  if (head.size() == kDosHeaderBytes && head.starts_with("MZ")) {
    // The PE headers may start anywhere the DOS header points.
    const std::size_t end = LittleEndian(head, kPeOffsetAt, 4) + kPeHeadersBytes;
    std::error_code sizeUnknown;
    if (end <= std::filesystem::file_size(file, sizeUnknown) && !sizeUnknown) {
      head.resize(end);
      in.read(head.data() + kDosHeaderBytes, static_cast<std::streamsize>(end - kDosHeaderBytes));
      if (static_cast<std::size_t>(in.gcount()) != end - kDosHeaderBytes) return unreadable();
    }
  }
  return CheckWindowsConsoleProgram(head, error);
}

}  // namespace morvesk::aggregator
