// A singly linked list that owns its nodes. Every list of the configuration
// database (records and the link nodes between them) is one of these: the
// node type carries its own `next` pointer, so code can walk a list the way
// the driver data is laid out, while ownership stays in one place and no
// node outlives the list that holds it.
//
// Anyone may walk a list; only ConfigDatabase changes one, so the ordering
// rules and the two-sided links cannot be bypassed.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

namespace orvik {

class ConfigDatabase;

template <typename T>
class RecordList {
 public:
  template <typename U>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = U*;
    using reference = U&;

    Iterator() = default;
    explicit Iterator(U* node) : node_(node) {}
    U& operator*() const { return *node_; }
    U* operator->() const { return node_; }
    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      node_ = node_->next;
      return old;
    }
    bool operator==(const Iterator& o) const { return node_ == o.node_; }

   private:
    U* node_ = nullptr;
  };

  RecordList() = default;
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  ~RecordList() { Clear(); }

  T* head() const { return head_; }
  bool empty() const { return head_ == nullptr; }
  size_t size() const {
    size_t n = 0;
    for (const T* p = head_; p; p = p->next) ++n;
    return n;
  }
  // Node at a 0-based position, or null past the end.
  T* At(size_t index) const {
    T* p = head_;
    while (p && index-- > 0) p = p->next;
    return p;
  }
  bool Contains(const T* node) const {
    for (const T* p = head_; p; p = p->next)
      if (p == node) return true;
    return false;
  }

  Iterator<T> begin() { return Iterator<T>(head_); }
  Iterator<T> end() { return Iterator<T>(); }
  Iterator<const T> begin() const { return Iterator<const T>(head_); }
  Iterator<const T> end() const { return Iterator<const T>(); }

 private:
  friend class ConfigDatabase;

  T* PushBack(std::unique_ptr<T> node) {
    if (!head_) return PushFront(std::move(node));
    T* last = head_;
    while (last->next) last = last->next;
    return InsertAfter(last, std::move(node));
  }
  T* PushFront(std::unique_ptr<T> node) {
    T* n = node.release();
    n->next = head_;
    head_ = n;
    return n;
  }
  // `pos` must be in this list; null inserts at the front.
  T* InsertAfter(T* pos, std::unique_ptr<T> node) {
    if (!pos) return PushFront(std::move(node));
    T* n = node.release();
    n->next = pos->next;
    pos->next = n;
    return n;
  }
  // Hands the node back to the caller; null when it is not in this list.
  std::unique_ptr<T> Remove(const T* node) {
    for (T** link = &head_; *link; link = &(*link)->next) {
      if (*link != node) continue;
      T* n = *link;
      *link = n->next;
      n->next = nullptr;
      return std::unique_ptr<T>(n);
    }
    return nullptr;
  }
  // Frees every node for which pred holds; returns how many went.
  template <typename Pred>
  size_t RemoveIf(Pred pred) {
    size_t n = 0;
    for (T** link = &head_; *link;) {
      if (pred(**link)) {
        T* gone = *link;
        *link = gone->next;
        delete gone;
        ++n;
      } else {
        link = &(*link)->next;
      }
    }
    return n;
  }
  // Iterative, so a long list never recurses through its nodes.
  void Clear() {
    while (head_) {
      T* n = head_;
      head_ = n->next;
      delete n;
    }
  }

  T* head_ = nullptr;
};

}  // namespace orvik
