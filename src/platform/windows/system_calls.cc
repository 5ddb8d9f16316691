// The system calls that the in-process checks stand in for: the real ones.
#include "platform/windows/machine.h"

windows_system_calls windows_calls = {
    GetStdHandle,
    WriteFile,
    GetConsoleMode,
    SetConsoleMode,
    ReadConsoleInputW,
    DeviceIoControl,
    ReadFile,
    GetFileSizeEx,
    GetFileInformationByHandle,
    GetFileInformationByHandleEx,
    CreateFileW,
    GetFileAttributesW,
    GetFileType,
    LockFileEx,
    FlushFileBuffers,
    MoveFileExW,
    GetLogicalDrives,
    GetDriveTypeW,
    RmStartSession,
    RmRegisterResources,
    RmGetList,
    RmEndSession,
};
