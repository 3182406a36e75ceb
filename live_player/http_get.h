// One blocking HTTP GET over libcurl, used by every web request of the live player from the
// main, worker, task and control-link threads. Name resolutions are shared between all of
// them through one process-wide curl share; connections are not.
#pragma once

#include <string>

// No easy handle could be made.
constexpr int kHttpNoHandle = -3;
// libcurl's CURLE_URL_MALFORMAT: also what a URL that could not be built in full gives.
constexpr int kHttpUrlMalformed = 3;
// libcurl's CURLE_ABORTED_BY_CALLBACK: the request was cut short because the player stops.
constexpr int kHttpCutShort = 42;

// Returns the libcurl result: 0 when the transfer succeeded, whatever the HTTP status.
// On 0 body becomes the whole response; otherwise it is left as it was. status (when given)
// receives the HTTP response code, 0 when none came. At most about timeout_s seconds.
int HttpGet(const char* url, std::string& body, int* status, long timeout_s = 20);

// The player stops: every request of the process, in flight or still to come, ends at once
// with kHttpCutShort (one in flight within about kHttpCutPollMs). A slow but healthy server
// must not hold the player's way out, and no answer is of use any more. Any thread.
void CutWebRequestsShort();
constexpr unsigned kHttpCutPollMs = 50;
// Tests: requests run again.
void AllowWebRequestsForTest();
// For a thread that still has requests to send while the player stops, and whose owner ends
// it later: from now on the calling thread's requests are cut short once *stop is non-zero,
// and no longer by CutWebRequestsShort. Null gives the thread back to the process-wide stop.
void CutThreadRequestsWhen(const volatile long* stop);

// Attaches the process-wide DNS share to handle and sets the DNS cache time-out.
void GetCurlShare(void* handle);

// The most of an answer's body a request keeps. Every answer the player asks for is a short
// text (JSON, a sid); one longer than this is no answer of theirs, and held whole it could
// take the process's memory. Past it the request fails (libcurl's CURLE_WRITE_ERROR) as one
// the network broke does.
constexpr size_t kHttpBodyLimit = 8u << 20;
constexpr int kHttpBodyTooLong = 23;  // libcurl's CURLE_WRITE_ERROR

// The write callback: appends size * count bytes to *out; a null data pointer, or a body that
// would pass kHttpBodyLimit, aborts.
size_t CurlWriteToString(const char* data, size_t size, size_t count, std::string* out);
