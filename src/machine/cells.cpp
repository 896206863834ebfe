// Exchange cells: the cell records of a run and the 4-byte slots in the image
// that name them.
#include "machine/machine.h"

namespace rf2 {

bool cell_of_slot(const Machine& m, int32_t slot, Ref& head) {
  if (slot < 0 || slot + 4 > m.image_length) return false;
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= uint32_t(m.buffer[slot + i]) << (8 * i);
  if (id >= m.cells.size() || m.cells[id].slot != slot) return false;
  head = m.cells[id].head;
  return true;
}

}  // namespace rf2
