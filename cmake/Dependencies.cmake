# Every outside library the project uses, found once here so that each imported target is visible to
# every folder. All of them come from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# libzip through pkg-config: its CMake package also demands the zipcmp/zipmerge/ziptool programs.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The service envelope: libdeflate for its zlib streams, libgcrypt for its Blowfish.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBGCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
# libproxy: the system's proxy settings for the web transfers.
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
# GSS-API (MIT Kerberos): whether the user holds a ticket for a proxy's Negotiate challenge.
pkg_check_modules(GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi)
# elfutils: names and source lines for the stack traces of crash logs.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)

if(BUILD_TESTING)
  find_package(GTest CONFIG REQUIRED)
endif()
if(Z5_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Qt is only for the programs with a window or a bus object; the core libraries never link it.
find_package(Qt6 COMPONENTS Core Gui Widgets DBus QUIET)
# The data client asks whether an X display opens before it makes a desktop application object.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# Imported targets to link against:
#   CURL::libcurl  OpenSSL::Crypto  ZLIB::ZLIB  SQLite::SQLite3  pugixml::pugixml  fmt::fmt
#   CLI11::CLI11  PkgConfig::HTTPLIB  PkgConfig::LIBZIP  PkgConfig::LIBDEFLATE  PkgConfig::LIBGCRYPT
#   PkgConfig::LIBDW  PkgConfig::XCB  GTest::gtest  benchmark::benchmark
#   Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus
