/*
 * Ends the loops through QCoreApplication::exit with exit code 0.
 */
#include "client/shell/event_loop_end.h"

#include <QCoreApplication>

namespace z5 {

void EndEventLoops() { QCoreApplication::exit(0); }

}  // namespace z5
