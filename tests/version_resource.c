/* Windows only: the DLL that holds aulo_version carries a version resource with the same
 * three-part version, as file and product version, numeric and as text, and its own name as
 * the original file name. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "aulo.h"

/* Asks Windows which loaded module holds the address of aulo_version, then checks the version
   resource in that module's file against the version text. A setup step that fails ends main with
   status 1, since later steps need its result. The comparisons go through expect, which prints and
   counts, so one run reports every mismatch. */
static int failures;

static void expect(int ok, const char *what) {
  if (!ok) {
    printf("%s\n", what);
    failures++;
  }
}

/* A string of the resource's US English, Unicode block. */
static const char *resource_string(void *info, const char *name) {
  char path[64];
  char *value = NULL;
  UINT length = 0;
  snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  /* A missing or empty string becomes "", so callers can hand the result straight to strcmp, where
     it shows up as a mismatch. */
  if (!VerQueryValueA(info, path, (void **)&value, &length) || length == 0) return "";
  return value;
}

int main(void) {
  HMODULE module = NULL;
  char path[MAX_PATH];
  unsigned major, minor, patch;
  char version[32];
  /* fixed and the strings from resource_string point into this buffer. */
  static char info[4096];
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  const char *file_name;

  if (sscanf(aulo_version, "aulo %u.%u.%u", &major, &minor, &patch) != 3) {
    printf("aulo_version \"%s\" has no three-part version\n", aulo_version);
    return 1;
  }
  snprintf(version, sizeof version, "%u.%u.%u", major, minor, patch);
  /* The flags make the second argument an address inside the module, not a name, and take no
     reference that would need releasing. */
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          aulo_version, &module) ||
      !GetModuleFileNameA(module, path, sizeof path)) {
    printf("the DLL holding aulo_version is not found\n");
    return 1;
  }
  /* Without a resource the size is 0 and passes the first test; GetFileVersionInfoA then fails. */
  if (GetFileVersionInfoSizeA(path, NULL) > sizeof info ||
      !GetFileVersionInfoA(path, 0, sizeof info, info) ||
      !VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
    printf("%s has no version resource\n", path);
    return 1;
  }

  /* Version 1.2.3 must give 0x00010002 and 0x00030000, so the fourth part has to be 0. */
  expect(fixed->dwFileVersionMS == (major << 16 | minor) && fixed->dwFileVersionLS == patch << 16,
         "numeric file version differs from aulo_version");
  expect(fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
             fixed->dwProductVersionLS == fixed->dwFileVersionLS,
         "numeric product version differs from the file version");
  expect(fixed->dwFileType == VFT_DLL, "file type is not a DLL");
  expect(strcmp(resource_string(info, "FileVersion"), version) == 0,
         "FileVersion text differs from aulo_version");
  expect(strcmp(resource_string(info, "ProductVersion"), version) == 0,
         "ProductVersion text differs from aulo_version");
  file_name = strrchr(path, '\\') ? strrchr(path, '\\') + 1 : path;
  /* Case is ignored, as in Windows file names. */
  expect(_stricmp(resource_string(info, "OriginalFilename"), file_name) == 0,
         "OriginalFilename is not the DLL's name");
  if (failures) printf("in %s (aulo_version \"%s\")\n", path, aulo_version);
  return failures != 0;
}
