# Test-only schemas of newer and older writers of both formats: the same wire
# layout as schema/application.capnp and schema/profile.capnp, with fields
# added (newer) or not yet there (older). Parts a test does not look into are
# AnyPointer, which copies whatever the message holds there.
@0xe94fa8b5f6a98479;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("zeb::test::evolution");

struct NewerApplication {
  schemaVersion @0 :UInt32;
  compilerVersion @1 :Text;
  target @2 :Text;
  tileMemoryBase @3 :UInt32;
  tileMemorySize @4 :UInt32;
  tiles @5 :List(NewerTileImage);
  inputs @6 :AnyPointer;
  outputs @7 :AnyPointer;
  weights @8 :AnyPointer;
  hostExchange @9 :AnyPointer;
  entryPoints @10 :AnyPointer;
  deviceConfigWrites @11 :AnyPointer;
  profileTiles @12 :AnyPointer;
  buildId @13 :Text;              # added
}

struct NewerTileImage {
  physicalTile @0 :UInt32;
  entryPoint @1 :UInt32;
  segments @2 :List(NewerSegment);
  commandAddress @3 :UInt32;
  diagnosticAddress @4 :UInt32;
}

struct NewerSegment {
  address @0 :UInt32;
  memorySize @1 :UInt32;
  data @2 :Data;
  flags @3 :UInt32;
  alignment @4 :UInt32;           # added
}

struct NewerProfile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :AnyPointer;
  runId @3 :Text;                 # added: the root now has two pointers
}

struct OlderApplication {
  schemaVersion @0 :UInt32;
  compilerVersion @1 :Text;
  target @2 :Text;
  tileMemoryBase @3 :UInt32;
  tileMemorySize @4 :UInt32;
  tiles @5 :List(OlderTileImage);
  inputs @6 :AnyPointer;
  outputs @7 :AnyPointer;
  weights @8 :AnyPointer;
  hostExchange @9 :OlderHostExchange;
  # entryPoints, deviceConfigWrites and profileTiles came later
}

struct OlderTileImage {
  physicalTile @0 :UInt32;
  entryPoint @1 :UInt32;
  segments @2 :List(OlderSegment);
}

struct OlderSegment {
  address @0 :UInt32;
  memorySize @1 :UInt32;
  data @2 :Data;
  # flags came later
}

struct OlderHostExchange {
  startupMark @0 :UInt32;
  commandPage @1 :UInt32;
  commandOffset @2 :UInt64;
  pages @3 :List(OlderHostPage);
  attachOrder @4 :AnyPointer;
  calls @5 :List(OlderHostCall);
}

struct OlderHostPage {
  index @0 :UInt32;
  size @1 :UInt64;
}

struct OlderHostCall {
  name @0 :Text;
  command @1 :UInt32;
  phases @2 :UInt32;
  # inputs, outputs, invocations (1 when absent) and batch ends came later
}

# A report of a newer writer whose tiles carry a field this version does not
# have; the same layout as ours otherwise.
struct NewerTileProfile {
  physicalTile @0 :UInt32;
  samples @1 :AnyPointer;
  note @2 :Text;                  # added
}

struct NewerTiledProfile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :List(NewerTileProfile);
}

# A report of a newer writer whose steps, and their metadata entries, carry a
# field this version does not have; tiles and samples as ours.
struct NewerEntry {
  name @0 :Text;
  value @1 :Text;
  unit @2 :Text;                  # added
}

struct NewerStep {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  operation @3 :Text;
  kind @4 :UInt16;
  kernel @5 :Text;
  metadata @6 :List(NewerEntry);
  source @7 :Text;                # added
}

struct NewerStepSample {
  step @0 :NewerStep;
  startCycle @1 :UInt32;
  endCycle @2 :UInt32;
}

struct NewerStepTile {
  physicalTile @0 :UInt32;
  samples @1 :List(NewerStepSample);
}

struct NewerStepProfile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :List(NewerStepTile);
}
