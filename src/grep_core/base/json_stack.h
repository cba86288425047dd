// The JSON library's internal byte stack: the parser, the document, the
// writer and the string buffer all keep their work on one. json.h puts this
// one in for our allocator (TD_JSON_SAFE_STACK), before the library's parser
// and writer are seen, so every stack of the library is this one; the
// command-line tool does the same for the library's default allocator.
//
// The library's own stack allocates lazily and then tests for room as
// `stackTop_ + n > stackEnd_`: before the first allocation that adds an
// offset to a null pointer, which is undefined behaviour (clang's UBSan
// stops there on the first write of every report and every parse). This
// one keeps the same interface and growth, and compares sizes instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include <rapidjson/internal/stack.h>

template <class Allocator> class td_json_safe_stack {
public:
  td_json_safe_stack(Allocator *allocator, size_t stackCapacity)
      : allocator_(allocator), initialCapacity_(stackCapacity) {}
  td_json_safe_stack(td_json_safe_stack &&rhs) noexcept { take(rhs); }
  td_json_safe_stack &operator=(td_json_safe_stack &&rhs) noexcept {
    if (&rhs != this) {
      Destroy();
      take(rhs);
    }
    return *this;
  }
  td_json_safe_stack(const td_json_safe_stack &) = delete;
  td_json_safe_stack &operator=(const td_json_safe_stack &) = delete;
  ~td_json_safe_stack() { Destroy(); }

  void Swap(td_json_safe_stack &rhs) noexcept {
    rapidjson::internal::Swap(allocator_, rhs.allocator_);
    rapidjson::internal::Swap(ownAllocator_, rhs.ownAllocator_);
    rapidjson::internal::Swap(stack_, rhs.stack_);
    rapidjson::internal::Swap(size_, rhs.size_);
    rapidjson::internal::Swap(capacity_, rhs.capacity_);
    rapidjson::internal::Swap(initialCapacity_, rhs.initialCapacity_);
  }

  void Clear() { size_ = 0; }

  void ShrinkToFit() {
    if (size_ == 0) {
      Allocator::Free(stack_);
      stack_ = nullptr;
      capacity_ = 0;
    } else {
      Resize(size_);
    }
  }

  template <typename T> RAPIDJSON_FORCEINLINE void Reserve(size_t count = 1) {
    if (RAPIDJSON_UNLIKELY(sizeof(T) * count > capacity_ - size_))
      Expand<T>(count);
  }

  template <typename T> RAPIDJSON_FORCEINLINE T *Push(size_t count = 1) {
    Reserve<T>(count);
    return PushUnsafe<T>(count);
  }

  template <typename T> RAPIDJSON_FORCEINLINE T *PushUnsafe(size_t count = 1) {
    RAPIDJSON_ASSERT(sizeof(T) * count <= capacity_ - size_);
    T *ret = End<T>();
    size_ += sizeof(T) * count;
    return ret;
  }

  template <typename T> T *Pop(size_t count) {
    RAPIDJSON_ASSERT(size_ >= count * sizeof(T));
    size_ -= count * sizeof(T);
    return End<T>();
  }

  template <typename T> T *Top() {
    RAPIDJSON_ASSERT(size_ >= sizeof(T));
    return reinterpret_cast<T *>(stack_ + (size_ - sizeof(T)));
  }
  template <typename T> const T *Top() const {
    RAPIDJSON_ASSERT(size_ >= sizeof(T));
    return reinterpret_cast<const T *>(stack_ + (size_ - sizeof(T)));
  }
  // No offset is ever added to the null pointer of a stack not yet made.
  template <typename T> T *End() { return reinterpret_cast<T *>(stack_ ? stack_ + size_ : stack_); }
  template <typename T> const T *End() const {
    return reinterpret_cast<const T *>(stack_ ? stack_ + size_ : stack_);
  }
  template <typename T> T *Bottom() { return reinterpret_cast<T *>(stack_); }
  template <typename T> const T *Bottom() const { return reinterpret_cast<const T *>(stack_); }

  // Hands the block over to the caller, who frees it with the allocator's
  // Free; the stack is left empty, as if new.
  char *Release() noexcept {
    char *block = stack_;
    stack_ = nullptr;
    size_ = capacity_ = 0;
    return block;
  }

  bool HasAllocator() const { return allocator_ != nullptr; }
  Allocator &GetAllocator() {
    RAPIDJSON_ASSERT(allocator_);
    return *allocator_;
  }
  bool Empty() const { return size_ == 0; }
  size_t GetSize() const { return size_; }
  size_t GetCapacity() const { return capacity_; }

private:
  template <typename T> void Expand(size_t count) {
    size_t newCapacity;
    if (!stack_) {
      if (!allocator_)
        ownAllocator_ = allocator_ = RAPIDJSON_NEW(Allocator());
      newCapacity = initialCapacity_;
    } else {
      newCapacity = capacity_ + (capacity_ + 1) / 2;
    }
    const size_t newSize = size_ + sizeof(T) * count;
    if (newCapacity < newSize)
      newCapacity = newSize;
    Resize(newCapacity);
  }

  void Resize(size_t newCapacity) {
    stack_ = static_cast<char *>(allocator_->Realloc(stack_, capacity_, newCapacity));
    capacity_ = newCapacity;
  }

  void Destroy() {
    Allocator::Free(stack_);
    RAPIDJSON_DELETE(ownAllocator_);
  }

  void take(td_json_safe_stack &rhs) {
    allocator_ = rhs.allocator_;
    ownAllocator_ = rhs.ownAllocator_;
    stack_ = rhs.stack_;
    size_ = rhs.size_;
    capacity_ = rhs.capacity_;
    initialCapacity_ = rhs.initialCapacity_;
    rhs.allocator_ = rhs.ownAllocator_ = nullptr;
    rhs.stack_ = nullptr;
    rhs.size_ = rhs.capacity_ = rhs.initialCapacity_ = 0;
  }

  Allocator *allocator_ = nullptr;
  Allocator *ownAllocator_ = nullptr;
  char *stack_ = nullptr;
  size_t size_ = 0;     // bytes in use
  size_t capacity_ = 0; // bytes of stack_
  size_t initialCapacity_ = 0;
};

// Makes the library's stack for `Allocator` the one above. At namespace
// scope, before any header of the library's parser or writer.
#define TD_JSON_SAFE_STACK(Allocator)                                          \
  RAPIDJSON_NAMESPACE_BEGIN                                                    \
  namespace internal {                                                         \
  template <> class Stack<Allocator> : public td_json_safe_stack<Allocator> {  \
  public:                                                                      \
    using td_json_safe_stack<Allocator>::td_json_safe_stack;                   \
  };                                                                           \
  }                                                                            \
  RAPIDJSON_NAMESPACE_END
