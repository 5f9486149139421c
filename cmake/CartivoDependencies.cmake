# Every dependency comes from Debian's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto XML JSON Util)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(Boost REQUIRED)

pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

if(CARTIVO_BUILD_TESTS AND NOT CARTIVO_FUZZ_ONLY)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CARTIVO_BUILD_BENCH AND NOT CARTIVO_FUZZ_ONLY)
  find_package(benchmark REQUIRED)
endif()
if(CARTIVO_WITH_QT AND NOT CARTIVO_FUZZ_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
endif()
