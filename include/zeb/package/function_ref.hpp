// FunctionRef: a callable passed to a call that uses it before returning,
// without std::function's header, allocation or copy.
//
//   Result<BarrierMatching> m = match_barriers(tiles, [&](std::size_t t, std::uint32_t k) { return ...; });
//
// Lifetimes: a FunctionRef refers to the callable it was made from and owns
// nothing, so it is a parameter type only. Kept in a variable, it dangles
// once the lambda it was made from (a temporary) is gone.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#pragma GCC visibility push(default)
namespace zeb::package {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // From a function, a function pointer or any object callable as
  // R(Args...); the object must outlive every call.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& callable) noexcept {  // implicit: made at the call, from a lambda
    using Callable = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<Callable> || std::is_pointer_v<Callable>) {
      using Pointer = std::conditional_t<std::is_function_v<Callable>, Callable*, Callable>;
      target_.function = reinterpret_cast<void (*)()>(static_cast<Pointer>(callable));
      call_ = [](Target target, Args... args) -> R {
        return static_cast<R>(reinterpret_cast<Pointer>(target.function)(std::forward<Args>(args)...));
      };
    } else {
      target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
      call_ = [](Target target, Args... args) -> R {
        return static_cast<R>((*static_cast<Callable*>(target.object))(std::forward<Args>(args)...));
      };
    }
  }

  // Calls the callable; what it throws passes through.
  R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  union Target {
    void* object;
    void (*function)();
  };
  Target target_ = {.object = nullptr};
  R (*call_)(Target, Args...) = nullptr;
};

}  // namespace zeb::package
#pragma GCC visibility pop
