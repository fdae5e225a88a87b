// The message layer's exception inside PackageError, and the reader settings.
#include <zeb/package/capnp.hpp>

#include <kj/common.h>

#include <zeb/package/format.hpp>

namespace zeb::package {

PackageError capnp_error(kj::Exception exception) {
  // The exception is held through a shared pointer to const, so copies of the error share one
  // object.
  return PackageError{PackageError::Capnp{std::make_shared<const CapnpException>(std::move(exception))}};
}

PackageError::Capnp::Kind PackageError::Capnp::kind() const {
  if (!exception) return Kind::failed;
  switch (exception->exception.getType()) {
    case kj::Exception::Type::OVERLOADED:
      return Kind::overloaded;
    case kj::Exception::Type::DISCONNECTED:
      return Kind::disconnected;
    case kj::Exception::Type::UNIMPLEMENTED:
      return Kind::unimplemented;
    case kj::Exception::Type::FAILED:
      break;
  }
  return Kind::failed;
}

// The view points into the held exception, so it must not outlive the last error that shares it.
std::string_view PackageError::Capnp::description() const {
  if (!exception) return {};
  // The whole text: it may hold NUL bytes, where cStr() would stop.
  const kj::StringPtr text = exception->exception.getDescription();
  return {text.begin(), text.size()};
}

std::string_view PackageError::Capnp::file() const {
  // A null file name is replaced, because a string_view cannot be built from a null pointer.
  return exception && exception->exception.getFile() != nullptr ? exception->exception.getFile() : "";
}

int PackageError::Capnp::line() const { return exception ? exception->exception.getLine() : 0; }

capnp::ReaderOptions capnp_reader_options() {
  capnp::ReaderOptions options;
  // The largest value keeps the message layer's own traversal limit from ending a read; the
  // nesting limit still bounds depth.
  options.traversalLimitInWords = kj::maxValue;
  options.nestingLimit = static_cast<int>(format::reader_nesting_limit);
  return options;
}

}  // namespace zeb::package
