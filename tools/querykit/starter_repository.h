#pragma once

namespace cvqk {

// The repository a new suite starts with (starter_repository.xml, built in).
extern const char kStarterRepository[];

}  // namespace cvqk
