// Records its own command line as the system splits it, so that the tests can
// see exactly which program was started and with which arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
  wchar_t out[32768];
  if (GetEnvironmentVariableW(L"CORLIX_PROBE_OUT", out, 32768) == 0) return 2;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 3;
  FILE* file = _wfopen(out, L"wb");
  if (file == nullptr) return 4;
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // First the program file that really runs, then the arguments after argv[0].
  std::fwrite(self, sizeof(wchar_t), length + 1, file);
  for (int i = 1; i < count; ++i) {
    std::fwrite(argv[i], sizeof(wchar_t), wcslen(argv[i]) + 1, file);
  }
  std::fclose(file);
  LocalFree(argv);
  return 0;
}
