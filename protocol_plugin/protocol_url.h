// Splitting a stream URL "<anything>:<loader>/<argument>" into the loader library's file name
// and the text handed to that loader.
#pragma once

#include <cstddef>

namespace vxprotocal {

// Both outputs are fixed buffers of this size, terminating NUL included.
constexpr std::size_t kUrlPartSize = 1024;
// The loader name leaves room for ".dll" and the NUL.
constexpr std::size_t kMaxLoaderNameLength = kUrlPartSize - 5;
constexpr std::size_t kMaxArgumentLength = kUrlPartSize - 1;

// Only the first ":" and the first "/" of the whole URL count: the loader name lies strictly
// between them, the argument is everything after that "/" (possibly empty). Fails (-1) when
// either is missing, when the "/" does not come at least two characters after the ":", or when
// a part does not fit its buffer; on success (0) loaderFile holds the name + ".dll".
int SplitProtocolUrl(const char* url, char (&loaderFile)[kUrlPartSize],
                     char (&argument)[kUrlPartSize]);

// The loader name comes from a URL, so it must not be able to reach outside the system's
// ordinary library search: a "\" or ":" would turn it into a path, even a network share.
bool IsBareLibraryName(const char* fileName);

}  // namespace vxprotocal
