// Boost.Asio's and Boost.Beast's compiled parts, built once here rather than inline in every file.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
