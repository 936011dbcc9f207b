// The names the updater takes for a kit: what the folder search counts as a
// kit, and the family prefix every kit's own name carries. No file is touched
// here, so the kit tools share the rule.
#include <cstring>

#include "kit/kit_file.h"
#include "shared/name_prefix.h"

namespace {

constexpr char kKitExtension[] = ".kit";
constexpr std::size_t kKitExtensionLength = sizeof kKitExtension - 1;
constexpr std::size_t kFamilyPrefixLength = sizeof kKitFamilyPrefix - 1;

}  // namespace

bool IsKitFileName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= kKitExtensionLength &&
         NameHasPrefix(name + length - kKitExtensionLength, kKitExtension, kKitExtensionLength);
}

const char* BareFileName(const char* path) {
  const char* bare = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') bare = at + 1;
  }
  return bare;
}

bool HasFamilyName(const char* path) {
  return NameHasPrefix(BareFileName(path), kKitFamilyPrefix, kFamilyPrefixLength);
}
