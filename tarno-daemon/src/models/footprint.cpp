/*
 * Estimates the heap a set's model holds by walking it. Each string past its inline room and each
 * vector at its capacity is sized through block, which adds the allocator's header and rounding.
 * The heap overloads add their children recursively, and all sums a vector's slots plus each
 * element's heap. Only the ProjectAst total adds the size of the record itself.
 */
#include "models/footprint.hpp"

#include <string>
#include <vector>

namespace tarno::models {
namespace {

// glibc's malloc: a block holds the request and 8 bytes of its own, in
// steps of 16, at least 32.
std::size_t block(std::size_t bytes) {
  if (bytes == 0) return 0;
  // Adds the 8-byte header and rounds up to a multiple of 16. A 20-byte request gives 20+8+15=43,
  // masked to 32. A 40-byte request gives 63, masked to 48. A 1-byte request gives 24, masked to
  // 16, then raised to the 32 floor.
  const std::size_t rounded = (bytes + 8 + 15) & ~std::size_t{15};
  return rounded < 32 ? 32 : rounded;
}

std::size_t heap(const std::string& text) {
  // Up to 15 bytes live inside the string itself.
  return text.capacity() > 15 ? block(text.capacity() + 1) : 0;
}

template <class T>
std::size_t slots(const std::vector<T>& list) {
  // A vector that never allocated has capacity 0, and block(0) counts it as nothing.
  return block(list.capacity() * sizeof(T));
}

// Declared ahead because a Device holds Chains and a Chain holds Devices, so the two sizes recurse
// into each other.
std::size_t heap(const Device& device);

std::size_t heap(const DeviceParam& param) {
  return heap(param.name) + heap(param.display_value) + heap(param.label);
}

std::size_t heap(const Chain& chain) {
  std::size_t bytes = heap(chain.id) + heap(chain.name) + slots(chain.devices);
  for (const Device& device : chain.devices) bytes += heap(device);
  return bytes;
}

std::size_t heap(const Device& device) {
  std::size_t bytes = heap(device.id.text) + heap(device.plugin_name) + heap(device.user_name) +
                      heap(device.product_name) + (device.preset_name ? heap(*device.preset_name) : 0) +
                      slots(device.params) + slots(device.chains) + slots(device.plugin_params) +
                      slots(device.nested_params) + slots(device.samples);
  // Plugin parameters are sized like built-in ones; nested parameters add only their path text.
  for (const DeviceParam& param : device.params) bytes += heap(param);
  for (const DeviceParam& param : device.plugin_params) bytes += heap(param);
  for (const Chain& chain : device.chains) bytes += heap(chain);
  for (const NestedParam& param : device.nested_params) bytes += heap(param.path);
  for (const std::string& sample : device.samples) bytes += heap(sample);
  return bytes;
}

std::size_t heap(const AutomationLane& lane) {
  return heap(lane.target_param) + heap(lane.target_name) + slots(lane.points);
}

std::size_t heap(const Clip& clip) { return heap(clip.id.text) + heap(clip.name); }
std::size_t heap(const SendInfo& send) { return heap(send.target); }
std::size_t heap(const SampleRef& ref) { return heap(ref.relative_path) + heap(ref.name); }

template <class T>
std::size_t all(const std::vector<T>& list) {
  std::size_t bytes = slots(list);
  for (const T& item : list) bytes += heap(item);
  return bytes;
}

}  // namespace

std::size_t heap_bytes(const Track& track) {
  // The track's own record is not counted here; the caller holds it, and here it sits in the
  // tracks vector's slots.
  return heap(track.id.text) + heap(track.name) + heap(track.group) + all(track.clips) + all(track.devices) +
         all(track.automation) + (track.routing.input ? heap(*track.routing.input) : 0) +
         heap(track.routing.output) + all(track.routing.sends);
}

std::size_t heap_bytes(const MasterSection& master) { return all(master.devices) + all(master.automation); }

std::size_t heap_bytes(const ProjectAst& set) {
  // sizeof(ProjectAst) covers the inline members, master included, so heap_bytes(set.master) adds
  // only what master points to. The track records are covered by slots(set.tracks), and the loop
  // adds each track's heap.
  std::size_t bytes = sizeof(ProjectAst) + slots(set.tracks) + heap_bytes(set.master) + all(set.sample_refs) +
                      slots(set.time_sig_changes) + heap(set.writer);
  for (const Track& track : set.tracks) bytes += heap_bytes(track);
  return bytes;
}

}  // namespace tarno::models
