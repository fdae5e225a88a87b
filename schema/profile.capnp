# Profile report: cycle samples measured per tile while an application runs.
# One message whose root is Profile, in the standard (unpacked) stream framing.
#   capnp decode profile.capnp Profile < run.zprof
@0xd37fa6e167913056;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("zeb::package::wire");

enum StepKind {
  exchange @0;
  compute @1;
  synchronization @2;
  idle @3;
}

struct Profile {
  schemaVersion @0 :UInt32;       # 3 written; 1 to 3 read
  clockHz @1 :UInt64;
  tiles @2 :List(TileProfile);
}

struct TileProfile {
  physicalTile @0 :UInt32;
  samples @1 :List(CycleSample);
}

struct CycleSample {
  step @0 :ProfileStep;
  startCycle @1 :UInt32;
  endCycle @2 :UInt32;
}

struct ProfileStep {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  operation @3 :Text;
  kind @4 :StepKind;
  kernel @5 :Text;
  metadata @6 :List(MetadataEntry);
}

struct MetadataEntry {
  name @0 :Text;
  value @1 :Text;
}
