#pragma once
// The Huffman code that small parts of the package are deflated with: made
// once from a sample of the package's own markup (a client sheet's rows, a
// chart, a drawing, relationships), so that parts of a few kilobytes need no
// code of their own. Every symbol has a code: any text can be deflated with it.
#include <isa-l/igzip_lib.h>

namespace tarnwick::xlsx {

const isal_hufftables& markup_code();

}  // namespace tarnwick::xlsx
