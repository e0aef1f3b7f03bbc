#pragma once
// Address spaces: the page table of a task or of the kernel, the quota
// that pays for its tables, and the ASID under which its translations are
// cached. The mapping code builds on the page-table primitives here; the
// registry of page sizes gives the mapping database its levels.

#include "arm/asid.h"
#include "page.h"
#include "per_cpu_data.h"
#include "types.h"

class Ram_quota;

using Phys_addr = Address;
using Virt_addr = Address;
// A number of 4 KiB pages, virtual or physical.
using Page_number = Mword;
// log2 of a page size in bytes.
using Page_order = unsigned;

// The hardware page sizes that mappings may use, largest first, and for
// every order the largest registered one not above it. Written during
// start-up only; closed when the mapping database has read it.
class Page_sizes
{
public:
  static constexpr unsigned Max_num_global_page_sizes = 5;
  static constexpr unsigned Num_orders = 65;

  // 4 KiB, then 1 MiB.
  void init_page_sizes();
  void add_global_page_size(Page_order order);
  // Also raises the page-order table from order upward.
  void add_page_size(Page_order order);

  [[nodiscard]] Page_order const *page_order_table() const { return _page_order_table; }
  [[nodiscard]] unsigned count() const { return _num_glbl_page_sizes; }
  [[nodiscard]] Page_order const *sizes() const { return _glbl_page_sizes; }
  void finish() { _glbl_page_sizes_finished = true; }

private:
  Page_order _glbl_page_sizes[Max_num_global_page_sizes] = {};
  unsigned _num_glbl_page_sizes = 0;
  bool _glbl_page_sizes_finished = false;
  Page_order _page_order_table[Num_orders] = {};
};

class Mem_space
{
public:
  using Asid = Asid_alloc::Asid;
  using Attr = Page::Attr;

  enum class Insert_result : unsigned
  {
    Inserted = 0,   // the entry was empty and now maps the page
    Exists = 1,     // another frame or page size is in the way; nothing changed
    Upgraded = 2,   // same frame: rights widened, or memory type or global bit changed
    No_memory = 3,  // no second-level table (quota or kernel memory), or order below 12
    Unchanged = 4,  // same frame with exactly these attributes
  };

  // User space ends at 3 GiB.
  static constexpr Page_number Map_max = 0xc0000;

  // The kernel's space over the start-up directory; it becomes the boot
  // CPU's current space.
  Mem_space(Ram_quota *q, Mword *dir);
  // A task's space, built by initialize.
  explicit Mem_space(Ram_quota *q) : _quota(q) {}

  // Charge and allocate the directory and give it the kernel's half; false
  // (nothing charged) when quota or kernel memory are short.
  [[nodiscard]] bool initialize();

  // Frame and offset of va, or Invalid_address.
  [[nodiscard]] virtual Phys_addr virt_to_phys(Virt_addr va) const;
  // Pages below this number may be mapped.
  [[nodiscard]] virtual Page_number map_max_address() const;
  [[nodiscard]] virtual bool lookup_for_map(Page_number vpn, Phys_addr *phys, Page_order *order,
                                            Page::Attr *attr) const;
  [[nodiscard]] virtual bool is_pager0_space() const;
  // Frees the second-level tables of the task's half and the directory,
  // refunding each to the quota.
  virtual ~Mem_space();

  Mem_space(Mem_space const &) = delete;
  Mem_space &operator=(Mem_space const &) = delete;

  // Map the 2^order bytes at phys at virtual page vpn; both aligned to order.
  [[nodiscard]] Insert_result insert_mapping(Phys_addr phys, Page_number vpn, Page_order order,
                                             Page::Attr attr);

  // The mapping that holds vpn: frame (masked to the page size), order
  // (12, 16 or 20) and attributes. On a miss the order gives the size of
  // the hole: 20 without a second-level table, 12 inside one.
  [[nodiscard]] bool lookup_mapping(Page_number vpn, Phys_addr *phys = nullptr,
                                    Page_order *order = nullptr, Page::Attr *attr = nullptr) const;
  [[nodiscard]] bool v_lookup(Virt_addr va, Phys_addr *phys = nullptr, Page_order *order = nullptr,
                              Page::Attr *attr = nullptr) const
  { return lookup_mapping(to_vpn(va), phys, order, attr); }

  // Take rights away from the mapping that holds vpn: R removes it, W makes
  // it read-only, X never-executable. The result is the access bits of the
  // mapping, which this hardware does not keep: always 0.
  Mword delete_mapping(Page_number vpn, Page_order order, unsigned rights);

  [[nodiscard]] static constexpr Page_number to_pfn(Phys_addr pa) { return pa >> 12; }
  [[nodiscard]] static constexpr Page_number to_vpn(Virt_addr va) { return va >> 12; }
  [[nodiscard]] static constexpr Virt_addr to_virt(Page_number vpn) { return Virt_addr(vpn) << 12; }
  [[nodiscard]] static constexpr Phys_addr to_phys(Page_number pfn) { return Phys_addr(pfn) << 12; }

  // Make this space the one that cpu runs: its ASID (taken from asids),
  // the TLB invalidation a rollover asks for, the translation table base
  // and the context ID. The kernel's space runs under ASID 0.
  void make_current(unsigned cpu, Mword online_cpus, Asid_alloc &asids = Asid_alloc::state);
  [[nodiscard]] static Mem_space *current(unsigned cpu) { return current_spaces.cpu(cpu); }

  [[nodiscard]] Asid asid() const { return __atomic_load_n(&_asid, __ATOMIC_SEQ_CST); }
  [[nodiscard]] Mword *dir() const { return _dir; }
  [[nodiscard]] Phys_addr dir_phys() const { return _dir_phys; }
  [[nodiscard]] Ram_quota *ram_quota() const { return _quota; }

  // The space of the kernel task, whose directory half every space shares.
  static void set_kernel_space(Mem_space *s) { _kernel_space = s; }
  [[nodiscard]] static Mem_space *kernel_space() { return _kernel_space; }

  // The registry of page sizes (start-up stage 2 calls init_page_sizes first).
  static void init_page_sizes() { _page_sizes.init_page_sizes(); }
  static void add_page_size(Page_order order) { _page_sizes.add_page_size(order); }
  static void add_global_page_size(Page_order order) { _page_sizes.add_global_page_size(order); }
  [[nodiscard]] static Page_order const *page_order_table() { return _page_sizes.page_order_table(); }
  // The registered orders, largest first; finalize closes the registry.
  [[nodiscard]] static Page_order const *global_page_sizes(unsigned *count, bool finalize = true);

  // The running space of every CPU.
  static Per_cpu<Mem_space *> current_spaces;

private:
  // A cleared second-level table entered at dir_entry, charged to the quota.
  [[nodiscard]] bool alloc_table(Mword *dir_entry);
  // After a valid entry changed: this space's translations on every CPU.
  void flush_asid() const;

  Ram_quota *_quota;
  Mword *_dir = nullptr;
  Phys_addr _dir_phys = Invalid_address;
  alignas(8) Asid _asid = Asid_alloc::Invalid;

  static Page_sizes _page_sizes;
  static Mem_space *_kernel_space;
};
