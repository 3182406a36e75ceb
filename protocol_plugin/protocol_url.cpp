#include "protocol_url.h"

#include <cstring>

namespace vxprotocal {

int SplitProtocolUrl(const char* url, char (&loaderFile)[kUrlPartSize],
                     char (&argument)[kUrlPartSize]) {
  if (url == nullptr) {
    return -1;
  }
  const char* colon = std::strchr(url, ':');
  // Searched from the start, not from the colon: a "/" ahead of the ":" makes the URL invalid
  // even when a later "/" would follow the ":".
  const char* slash = std::strchr(url, '/');
  if (colon == nullptr || slash == nullptr || slash < colon + 2) {
    return -1;
  }
  const std::size_t nameLength = static_cast<std::size_t>(slash - (colon + 1));
  const char* argumentStart = slash + 1;
  const std::size_t argumentLength = std::strlen(argumentStart);
  if (nameLength > kMaxLoaderNameLength || argumentLength > kMaxArgumentLength) {
    return -1;
  }
  std::memcpy(loaderFile, colon + 1, nameLength);
  std::memcpy(loaderFile + nameLength, ".dll", sizeof(".dll"));
  std::memcpy(argument, argumentStart, argumentLength + 1);
  return 0;
}

bool IsBareLibraryName(const char* fileName) {
  return std::strpbrk(fileName, "\\:") == nullptr;
}

}  // namespace vxprotocal
