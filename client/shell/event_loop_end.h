#pragma once

namespace z5 {

// Ends the program's event loop, and every loop nested in it (a modal dialog, a message box),
// without asking any window first: the program's end never waits for a window to agree (the Active
// periods dialog refuses to close over a time clash, the hidden tray window refuses every close).
// QCoreApplication::quit, which asks, would let such a refusal drop the end. A dialog whose loop
// ends this way answers Rejected, so nothing it holds is stored.
//
// Main thread, while the event loop runs.
//
//   TfrmDataClient form(config, dispatcher, reporter, [] { EndEventLoops(); });
void EndEventLoops();

}  // namespace z5
