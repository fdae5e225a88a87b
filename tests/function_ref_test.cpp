// FunctionRef calls what it was made from, whatever kind of callable: the
// very object (its state seen and changed), not a copy.
#include <string>

#include <gtest/gtest.h>

#include <zeb/package/function_ref.hpp>

namespace zp = zeb::package;

namespace {

int twice(int x) { return 2 * x; }

int call(zp::FunctionRef<int(int)> f, int x) { return f(x); }

struct Counter {
  int calls = 0;
  int operator()(int x) { return x + ++calls; }
};

struct Constant {
  int value;
  int operator()(int) const { return value; }
};

}  // namespace

TEST(FunctionRef, CallsFunctionsAndTheObjectsItRefersTo) {
  EXPECT_EQ(call(twice, 4), 8);
  EXPECT_EQ(call(&twice, 5), 10);
  EXPECT_EQ(call([](int x) { return x - 1; }, 4), 3);

  Counter counter;
  EXPECT_EQ(call(counter, 10), 11);
  EXPECT_EQ(call(counter, 10), 12);
  EXPECT_EQ(counter.calls, 2) << "the object itself is called, not a copy";

  const Constant constant{7};
  EXPECT_EQ(call(constant, 0), 7);

  // A return value converted to the signature's, and arguments forwarded.
  const auto length = [](zp::FunctionRef<std::size_t(const std::string&)> f) { return f("four"); };
  EXPECT_EQ(length([](const std::string& s) -> int { return static_cast<int>(s.size()); }), 4u);
  std::string moved_from = "taken";
  const auto sink = [](zp::FunctionRef<void(std::string&&)> f, std::string& s) { f(std::move(s)); };
  std::string taken;
  sink([&](std::string&& s) { taken = std::move(s); }, moved_from);
  EXPECT_EQ(taken, "taken");
}
