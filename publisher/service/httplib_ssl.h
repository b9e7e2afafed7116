// cpp-httplib with TLS. The macro must be set before the header is read, and
// the package's pkg-config flags may already set it.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
