# Everything comes from Debian packages; see README.md for the list.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Widgets PrintSupport Test)
find_package(tl-expected REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XMLSEC REQUIRED IMPORTED_TARGET xmlsec1-openssl)
# Audit spreadsheets: freexl reads Excel 97-2003 workbooks, libxlsxwriter writes the exports.
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)

# Firebird ships no pkg-config file.
find_library(FBCLIENT_LIBRARY NAMES fbclient REQUIRED)
find_path(FBCLIENT_INCLUDE_DIR NAMES firebird/Interface.h REQUIRED)
add_library(fbclient::fbclient UNKNOWN IMPORTED)
set_target_properties(fbclient::fbclient PROPERTIES
    IMPORTED_LOCATION "${FBCLIENT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FBCLIENT_INCLUDE_DIR}")
