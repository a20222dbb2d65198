/*
 * Defines the interface's virtual destructor once, out of line.
 */
#include "security/transfer/Connection.h"

namespace vc {

Connection::~Connection() = default;

} // namespace vc
