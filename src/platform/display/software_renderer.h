#pragma once

#include <string_view>

namespace mirn::platform {

// Whether the GL renderer a driver names draws on the CPU (Mesa's llvmpipe,
// softpipe and the older swrast): a display without a GPU of its own, such
// as a virtual machine, a remote session or a virtual frame buffer.
// Hardware drivers built with LLVM name it too ("LLVM 15.0.6"), so only the
// software renderers' own names count.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

}  // namespace mirn::platform
