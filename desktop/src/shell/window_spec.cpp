// A window of the application configuration as the shell creates it.
#include "shell/shell.h"

namespace brevora::shell {

WindowSpec window_spec_of(const WindowConfig& config) {
  WindowSpec spec;
  spec.label = config.label;
  spec.url = config.url;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.min_width = config.min_width;
  spec.min_height = config.min_height;
  return spec;
}

}  // namespace brevora::shell
