// Starting a program on Windows: a command line quoted so that the C
// library of the child splits it back into the same arguments, standard
// output through a pipe, the environment entries set around the start
// (the child inherits a copy).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "foundation/platform/text_win32.h"
#include "tests/console/runconsole.h"

namespace kvx {

namespace {

// One argument as the C library's command-line splitter reads it back.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring Wide(const std::string& text) {
  std::optional<std::wstring> wide = WideFromUtf8(text);
  if (!wide) ADD_FAILURE() << "not UTF-8: " << text;
  return wide.value_or(L"");
}

// A program name without a folder is the program beside this one.
std::wstring ProgramPath(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos) return Wide(program);
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring folder(own, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + Wide(program);
}

// Sets NAME=VALUE entries for this process and puts the old values back
// when destroyed.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      const size_t equals = entry.find('=');
      const std::wstring name = Wide(entry.substr(0, equals));
      wchar_t old[32768];
      const DWORD length = ::GetEnvironmentVariableW(name.c_str(), old, 32768);
      saved_.push_back({name, length > 0 ? std::optional<std::wstring>(std::wstring(old, length))
                                         : std::nullopt});
      ::SetEnvironmentVariableW(name.c_str(), Wide(entry.substr(equals + 1)).c_str());
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_)
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) {
  RunResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  const std::wstring path = ProgramPath(program);
  std::wstring commandLine = QuoteArgument(path);
  for (const std::string& arg : args) commandLine += L" " + QuoteArgument(Wide(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  BOOL started;
  {
    ScopedVariables variables(environment);
    started = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
  }
  ::CloseHandle(writeEnd);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    ::CloseHandle(readEnd);
    return result;
  }
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
    result.output.append(buffer, n);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  if (::GetExitCodeProcess(process.hProcess, &exitCode))
    result.exitCode = static_cast<int>(exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

}  // namespace kvx
