#pragma once

#include <string>

#include "platform/exception.h"

namespace z5 {

// A download that could not be carried out: no session, a URL that does not open (also an HTTP
// status of 400 or above), or a transfer that broke off.
Z5_DECLARE_EXCEPTION(EZ5DownloadError, platform::Exception);

// Fetches `url` under the deployment's transfer rule (platform/transfer_security.h: https, plain
// http only with [Deployment] AllowPlainHttp=1, redirects followed within the same) into `fileName`
// as "Z5DataClient", through the system's proxy, writing the content in chunks of at most 1024
// bytes. The content goes into a new file beside `fileName` that takes its place only once the
// whole content is in and on disk, with its folder, so a file of that name (or a link planted in its
// place) is never written through and, after a transfer that broke off or a refused URL or
// redirect, stays as it was. Within `trustedRoot` (a practice folder; empty: none) no folder on the
// way may be a link.
//
// Never raises: answers empty text on success and otherwise "<class name>: <message>", e.g.
// "EZ5DownloadError: Cannot open URL https://host/file".
std::string DownloadURL(const std::string& fileName, const std::string& url, const std::string& trustedRoot = {});

// The same, raising what DownloadURL answers as text: platform::ETransferRefused when the rule
// refuses the URL or a redirect, EZ5DownloadError or a file error otherwise.
void FetchURL(const std::string& fileName, const std::string& url, const std::string& trustedRoot = {});

}  // namespace z5
