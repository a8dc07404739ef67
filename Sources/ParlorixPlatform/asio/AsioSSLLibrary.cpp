// Asio's TLS stream compiled once for the whole build (see CMakeLists.txt).
#include <boost/asio/ssl/impl/src.hpp>
