// Starts a program with Ctrl-C ignored, as a parent that called
// SetConsoleCtrlHandler(NULL, TRUE) or used CREATE_NEW_PROCESS_GROUP passes
// it on to its children: start_ignoring_ctrl_c PROGRAM [ARGUMENT...], none
// of them holding a double quote. Ends with the program's exit status.
#include <wchar.h>
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t **argv) {
  std::wstring command;
  for (int i = 1; i < argc; ++i) {
    command += L"\"";
    command += argv[i];
    command += L"\" ";
  }
  SetConsoleCtrlHandler(nullptr, TRUE);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &started)) {
    return 99;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 99;
  GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
