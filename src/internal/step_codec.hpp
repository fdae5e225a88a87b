// One codec for the profile step, which both formats lay out alike (the plan
// step of a package and the measured step of a report differ only in how a
// kind outside the four values is refused).
#pragma once

#include <capnp/list.h>
#include <fmt/format.h>

#include <zeb/package/records.hpp>

#include "internal/read_pass.hpp"
#include "internal/step_kind.hpp"
#include "internal/try.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package::internal {

// Reads one step (any pass); `unknown_kind` makes the refusal of a kind
// number outside the four values.
template <ReadPass Pass, class StepReader, class UnknownKind>
Result<ProfileStep> read_step(StepReader in, UnknownKind&& unknown_kind) {
  ProfileStep step;
  if constexpr (Pass == ReadPass::Build) {
    step.local_index = in.getLocalIndex();
    step.phase = in.getPhase();
    step.epoch = in.getEpoch();
  }
  ZEB_TRY_ASSIGN_FIELD(step.operation, read_text<Pass>(in.getOperation()), "operation");
  const auto kind = static_cast<std::uint16_t>(in.getKind());
  if (!is_step_kind(kind)) return std::unexpected(unknown_kind(kind));
  step.kind = static_cast<ProfileStepKind>(kind);
  ZEB_TRY_ASSIGN_FIELD(step.kernel, read_text<Pass>(in.getKernel()), "kernel");
  auto metadata = in.getMetadata();
  if constexpr (Pass == ReadPass::Build) step.metadata.resize(metadata.size());
  for (capnp::uint i = 0; i < metadata.size(); ++i) {
    auto m = metadata[i];
    std::string name, value;
    ZEB_TRY_ASSIGN_FIELD(name, read_text<Pass>(m.getName()), fmt::format("metadata[{}].name", i));
    ZEB_TRY_ASSIGN_FIELD(value, read_text<Pass>(m.getValue()), fmt::format("metadata[{}].value", i));
    if constexpr (Pass == ReadPass::Build) step.metadata[i] = ProfileMetadata{std::move(name), std::move(value)};
  }
  return step;
}

// Writes one step; `Kind` is the wire type of the kind field.
template <class Kind, class StepBuilder>
void write_step(StepBuilder out, const ProfileStep& step) {
  out.setLocalIndex(step.local_index);
  out.setPhase(step.phase);
  out.setEpoch(step.epoch);
  out.setOperation(to_wire_text(step.operation));
  out.setKind(static_cast<Kind>(step.kind));
  out.setKernel(to_wire_text(step.kernel));
  auto metadata = out.initMetadata(list_size(step.metadata.size()));
  for (capnp::uint i = 0; i < metadata.size(); ++i) {
    metadata[i].setName(to_wire_text(step.metadata[i].name));
    metadata[i].setValue(to_wire_text(step.metadata[i].value));
  }
}

}  // namespace zeb::package::internal
