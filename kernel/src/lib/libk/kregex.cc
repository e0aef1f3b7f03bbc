/*
 * Compiles an extended regular expression into a small instruction array and finds the leftmost,
 * longest match by running all live threads over the text in step. compile() claims a pool record,
 * the parser turns the pattern into nodes inside it, and the writer turns those nodes into
 * instructions. exec() then reuses the nodes' memory for its thread lists, so only the
 * instructions and the class sets outlive compilation. Because this working memory sits in the
 * record, two exec() calls on one compiled expression must not overlap, although the method is
 * const.
 */
#include "kregex.h"

#include "kstring.h"
#include "types.h"

namespace {

// None marks an absent node, Inf an unbounded max. Neither collides with a real value: node
// numbers stay below 128 and repetition counts at or below 255.
constexpr Unsigned16 None = 0xffff;
constexpr Unsigned16 Inf = 0xffff;
// How deep the automaton's writer may call itself: each sequence,
// alternation or repetition inside another one adds a level.
constexpr unsigned Max_height = 16;
// Ends a chain of jumps still to be resolved.
constexpr unsigned Chain_end = 0xff;

enum Op : Unsigned8 { Op_char, Op_any, Op_class, Op_bol, Op_eol, Op_split, Op_jmp, Op_match };

// Split tries x and y, jmp goes to x; the others consume one character
// (or test a position) and go on with the next instruction.
struct Insn
{
  Unsigned8 op;
  Unsigned8 arg;
  Unsigned8 x;
  Unsigned8 y;
};

enum Kind : Unsigned8 { K_char, K_any, K_class, K_bol, K_eol, K_seq, K_alt, K_repeat };

// The parsed pattern: sequences and alternations list their members
// through `next`; a repetition holds its operand in `child`.
struct Node
{
  Unsigned8 kind;
  Unsigned8 arg;
  Unsigned16 child;
  Unsigned16 next;
  Unsigned16 min;
  Unsigned16 max;
};

static_assert(Kregex::Max_insns < Chain_end, "instruction numbers are bytes");

} // namespace

struct Kregex::Prog
{
  bool used;
  unsigned insns;
  unsigned classes;
  Insn insn[Max_insns];
  Unsigned8 cls[Max_classes][32];
  union
  {
    Node nodes[Max_nodes];  // while compiling
    struct
    {
      Unsigned8 pc[2][Max_insns];
      size_t start[2][Max_insns];
      Unsigned32 mark[Max_insns];
      // add() expands an instruction at most once per generation and each pushes at most two
      // successors, so with the first push 2 * 128 + 1 entries are enough.
      Unsigned8 stack[2 * Max_insns + 1];
    } run;  // while matching
  };
};

namespace {

Kregex::Prog pool[Kregex::Records];

// The upper bits of c choose the byte, the lower three the bit: 'A' is 65, so byte 8, bit 1. c
// must be below 256.
bool in_class(Unsigned8 const *set, unsigned c) { return set[c >> 3] & (1u << (c & 7)); }
void add_to_class(Unsigned8 *set, unsigned c) { set[c >> 3] |= Unsigned8(1u << (c & 7)); }

struct Class_name
{
  char const *name;
  bool (*has)(unsigned c);
};

bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned c) { return is_alpha(c) || is_digit(c); }
bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_print(unsigned c) { return c >= 0x20 && c < 0x7f; }

// The tests are fixed to ASCII, so bytes from 0x80 up belong to none of these classes. The xdigit
// test folds case by setting 0x20: 'A' (0x41) becomes 'a' (0x61).
Class_name const class_names[] = {
  { "alnum", is_alnum },
  { "alpha", is_alpha },
  { "blank", [](unsigned c) { return c == ' ' || c == '\t'; } },
  { "cntrl", [](unsigned c) { return c < 0x20 || c == 0x7f; } },
  { "digit", is_digit },
  { "graph", [](unsigned c) { return is_print(c) && c != ' '; } },
  { "lower", is_lower },
  { "print", is_print },
  { "punct", [](unsigned c) { return is_print(c) && c != ' ' && !is_alnum(c); } },
  { "space", is_space },
  { "upper", is_upper },
  { "xdigit", [](unsigned c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); } },
};

// Recursive descent: alt() splits at "|", seq() collects atoms with their repetitions, and atom()
// calls alt() again for a group. Errors do not unwind by themselves: a method records one with
// fail() and returns None or false, and its caller has to stop on that.
class Parser
{
public:
  Parser(Kregex::Prog *g, char const *pattern) : _g(g), _p(pattern) {}

  // The root node; _err tells whether it is usable.
  Unsigned16 parse()
  {
    unsigned h = 0;
    return alt(&h);
  }

  Kregex::Err err() const { return _err; }

private:
  Unsigned16 node(Kind k, Unsigned8 arg = 0)
  {
    if (_nodes >= Kregex::Max_nodes)
      {
        fail(Kregex::No_space);
        return None;
      }
    _g->nodes[_nodes] = Node{ k, arg, None, None, 1, 1 };
    return Unsigned16(_nodes++);
  }

  void fail(Kregex::Err e)
  {
    if (_err == Kregex::Ok)
      _err = e;
  }

  // Keeps the automaton writer's calls bounded.
  void height(unsigned *h, unsigned child)
  {
    // A lone character has height 1 and its sequence 2; in "(a)*" the group keeps 2, the
    // repetition makes it 3 and the outer sequence 4.
    if (child + 1 > *h)
      *h = child + 1;
    if (*h > Max_height)
      fail(Kregex::No_space);
  }

  Unsigned16 alt(unsigned *h)
  {
    unsigned bh = 0;
    Unsigned16 const first = seq(&bh);
    if (*_p != '|' || _err)
      {
        *h = bh;
        return first;
      }
    Unsigned16 const a = node(K_alt);
    if (a == None)
      return None;
    _g->nodes[a].child = first;
    height(h, bh);
    for (Unsigned16 last = first; *_p == '|' && !_err;)
      {
        ++_p;
        bh = 0;
        Unsigned16 const s = seq(&bh);
        height(h, bh);
        if (s == None)
          return None;
        _g->nodes[last].next = s;
        last = s;
      }
    return a;
  }

  Unsigned16 seq(unsigned *h)
  {
    Unsigned16 const s = node(K_seq);
    if (s == None)
      return None;
    Unsigned16 tail = None;
    // A ")" ends the sequence only inside a group. The sequence may stay empty, as in "a|" or
    // "()", and then matches the empty string.
    while (*_p && *_p != '|' && !(*_p == ')' && _depth) && !_err)
      {
        unsigned ah = 0;
        Unsigned16 a = atom(&ah);
        // Stacked repetitions wrap each other from the inside out: "a*?" becomes an optional node
        // around a starred one.
        while (a != None && !_err && is_repeat(*_p))
          {
            Unsigned16 const r = node(K_repeat);
            if (r == None || !repetition(&_g->nodes[r]))
              return None;
            _g->nodes[r].child = a;
            a = r;
            height(&ah, ah);
          }
        if (a == None || _err)
          return None;
        if (tail == None)
          _g->nodes[s].child = a;
        else
          _g->nodes[tail].next = a;
        tail = a;
        height(h, ah);
      }
    return s;
  }

  static bool is_repeat(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  bool repetition(Node *n)
  {
    char const c = *_p++;
    switch (c)
      {
      case '*': n->min = 0; n->max = Inf; return true;
      case '+': n->min = 1; n->max = Inf; return true;
      case '?': n->min = 0; n->max = 1; return true;
      default: break;
      }
    // "{3}" gives 3 to 3, "{2,}" gives 2 to Inf, and "{0}" gives 0 to 0, which writes no
    // instructions at all; "{,3}" fails because the lower bound is required.
    unsigned lo = 0, hi = 0;
    if (!number(&lo))
      return false;
    hi = lo;
    if (*_p == ',')
      {
        ++_p;
        hi = Inf;
        if (*_p != '}' && !number(&hi))
          return false;
      }
    if (*_p != '}')
      {
        fail(*_p ? Kregex::Bad_interval : Kregex::Bad_brace);
        return false;
      }
    ++_p;
    if (lo > Kregex::Dup_max || (hi != Inf && (hi > Kregex::Dup_max || hi < lo)))
      {
        fail(Kregex::Bad_interval);
        return false;
      }
    n->min = Unsigned16(lo);
    n->max = Unsigned16(hi);
    return true;
  }

  bool number(unsigned *v)
  {
    if (!is_digit(Unsigned8(*_p)))
      {
        fail(*_p ? Kregex::Bad_interval : Kregex::Bad_brace);
        return false;
      }
    // Growth stops past 255, so a long digit string cannot overflow: "65535" runs 6, 65, 655 and
    // stays there. A typed number therefore cannot equal Inf either.
    unsigned x = 0;
    for (; is_digit(Unsigned8(*_p)); ++_p)
      if (x <= Kregex::Dup_max)  // stays above the limit once past it
        x = x * 10 + unsigned(*_p - '0');
    *v = x;
    return true;
  }

  Unsigned16 atom(unsigned *h)
  {
    *h = 1;
    char const c = *_p;
    switch (c)
      {
      case '(':
        {
          if (++_depth > Kregex::Max_depth)
            {
              fail(Kregex::No_space);
              return None;
            }
          ++_p;
          Unsigned16 const g = alt(h);
          if (_err)
            return None;
          // Within a group alt() stops without an error only at ")" or at the pattern's end, so
          // anything else here means the group was never closed.
          if (*_p != ')')
            {
              fail(Kregex::Bad_paren);
              return None;
            }
          ++_p;
          --_depth;
          return g;
        }
      case '*': case '+': case '?': case '{':
        fail(Kregex::Bad_repeat);
        return None;
      case '[':
        ++_p;
        return bracket();
      case '.':
        ++_p;
        return node(K_any);
      case '^':
        ++_p;
        return node(K_bol);
      case '$':
        ++_p;
        return node(K_eol);
      case '\\':
        // The escaped character is taken literally whatever it is, so "\." is a dot and "\d" the
        // letter d. A backslash at the end is refused before _p could step over the terminator.
        if (!_p[1])
          {
            fail(Kregex::Bad_escape);
            return None;
          }
        _p += 2;
        return node(K_char, Unsigned8(_p[-1]));
      default:
        // A ")" without its "(" is an ordinary character.
        ++_p;
        return node(K_char, Unsigned8(c));
      }
  }

  // After "[" or "[." / "[=": the one character up to the closing
  // "." or "=" and "]".
  bool element(char end, unsigned *c)
  {
    if (_p[0] && _p[1] == end && _p[2] == ']')
      {
        *c = Unsigned8(_p[0]);
        _p += 3;
        return true;
      }
    // A longer name, or one never closed.
    Kregex::Err e = Kregex::Bad_bracket;
    for (char const *q = _p; *q; ++q)
      if (q[0] == end && q[1] == ']')
        e = Kregex::Bad_collate;
    fail(e);
    return false;
  }

  // One character of a bracket expression, plain or as [.x.] or [=x=].
  bool bracket_char(unsigned *c)
  {
    if (_p[0] == '[' && (_p[1] == '.' || _p[1] == '='))
      {
        char const end = _p[1];
        _p += 2;
        return element(end, c);
      }
    *c = Unsigned8(*_p++);
    return true;
  }

  bool class_name(Unsigned8 *set)
  {
    char const *const name = _p;
    while (*_p && !(_p[0] == ':' && _p[1] == ']'))
      ++_p;
    if (!*_p)
      {
        fail(Kregex::Bad_bracket);
        return false;
      }
    // The name in the pattern has no terminator of its own, so lengths are compared first; this
    // also keeps memcmp() from running past a shorter table name.
    size_t const len = size_t(_p - name);
    _p += 2;
    for (Class_name const &n : class_names)
      if (strlen(n.name) == len && !memcmp(n.name, name, len))
        {
          for (unsigned c = 1; c < 256; ++c)
            if (n.has(c))
              add_to_class(set, c);
          return true;
        }
    fail(Kregex::Bad_class);
    return false;
  }

  Unsigned16 bracket()
  {
    if (_g->classes >= Kregex::Max_classes)
      {
        fail(Kregex::No_space);
        return None;
      }
    Unsigned8 *const set = _g->cls[_g->classes];
    memset(set, 0, 32);
    bool const negate = *_p == '^';
    if (negate)
      ++_p;
    // A "]" right at the start is a member.
    bool first = true;
    for (;; first = false)
      {
        if (!*_p)
          {
            fail(Kregex::Bad_bracket);
            return None;
          }
        if (*_p == ']' && !first)
          break;
        unsigned lo;
        if (_p[0] == '[' && _p[1] == ':')
          {
            _p += 2;
            if (!class_name(set))
              return None;
            if (_p[0] == '-' && _p[1] && _p[1] != ']')
              {
                fail(Kregex::Bad_range);  // a class ends no range
                return None;
              }
            continue;
          }
        if (!bracket_char(&lo))
          return None;
        unsigned hi = lo;
        // A "-" forms a range only when a character other than "]" follows: "[a-c]" sets 97 to 99,
        // while in "[a-]" the "-" is an ordinary member.
        if (_p[0] == '-' && _p[1] && _p[1] != ']')
          {
            ++_p;
            if (_p[0] == '[' && _p[1] == ':')
              {
                fail(Kregex::Bad_range);
                return None;
              }
            if (!bracket_char(&hi))
              return None;
            if (hi < lo)
              {
                fail(Kregex::Bad_range);
                return None;
              }
          }
        for (unsigned c = lo; c <= hi; ++c)
          add_to_class(set, c);
      }
    ++_p;
    // No listed member can be 0, so inverting turns bit 0 on. Left on, it would let exec() step
    // across the terminator, and an end anchor would then read text beyond it.
    if (negate)
      for (unsigned i = 0; i < 32; ++i)
        set[i] = Unsigned8(~set[i]);
    set[0] &= Unsigned8(~1u);  // the text's end is never a member
    return node(K_class, Unsigned8(_g->classes++));
  }

  Kregex::Prog *_g;
  char const *_p;
  unsigned _nodes = 0;
  unsigned _depth = 0;
  Kregex::Err _err = Kregex::Ok;
};

// Writes the automaton of a parsed pattern.
class Writer
{
public:
  explicit Writer(Kregex::Prog *g) : _g(g) {}

  bool write(Unsigned16 root)
  {
    emit(root);
    put(Op_match);
    return _ok;
  }

private:
  // On a full array the result 0 is also a valid number, so callers test _ok before they use it to
  // patch an instruction.
  unsigned put(Op op, unsigned arg = 0, unsigned x = 0, unsigned y = 0)
  {
    if (_g->insns >= Kregex::Max_insns)
      {
        _ok = false;
        return 0;
      }
    _g->insn[_g->insns] = Insn{ op, Unsigned8(arg), Unsigned8(x), Unsigned8(y) };
    return _g->insns++;
  }

  unsigned here() const { return _g->insns; }

  // The jumps chained through their y fields now go to the next
  // instruction: a split's y, a jump's x.
  void resolve(unsigned chain, bool split)
  {
    while (chain != Chain_end && _ok)
      {
        Insn &i = _g->insn[chain];
        unsigned const next = i.y;
        if (split)
          i.y = Unsigned8(here());
        else
          {
            i.x = Unsigned8(here());
            i.y = 0;
          }
        chain = next;
      }
  }

  void emit(Unsigned16 n)
  {
    if (!_ok || n == None)
      return;
    Node const &d = _g->nodes[n];
    switch (d.kind)
      {
      case K_char: put(Op_char, d.arg); break;
      case K_any: put(Op_any); break;
      case K_class: put(Op_class, d.arg); break;
      case K_bol: put(Op_bol); break;
      case K_eol: put(Op_eol); break;
      case K_seq:
        for (Unsigned16 c = d.child; c != None && _ok; c = _g->nodes[c].next)
          emit(c);
        break;
      case K_alt:
        {
          // Each branch but the last is led by a split and ends in a jump past the alternation.
          // "a|b|c" becomes 0 split 1,3; 1 a; 2 jmp; 3 split 4,6; 4 b; 5 jmp; 6 c. The chain runs
          // from 5 to 2, and resolve() sends both jumps to 7.
          unsigned jumps = Chain_end;
          for (Unsigned16 b = d.child; b != None && _ok; b = _g->nodes[b].next)
            {
              if (_g->nodes[b].next == None)
                {
                  emit(b);
                  break;
                }
              unsigned const s = put(Op_split);
              if (!_ok)
                break;
              _g->insn[s].x = Unsigned8(here());
              emit(b);
              unsigned const j = put(Op_jmp, 0, 0, jumps);
              jumps = j;
              if (_ok)
                _g->insn[s].y = Unsigned8(here());
            }
          resolve(jumps, false);
          break;
        }
      case K_repeat:
        repeat(d);
        break;
      }
  }

  // The operand is written out again for each copy, so counts are paid in instructions: "a{200}"
  // exceeds the 128 available and compile() returns No_space.
  void repeat(Node const &d)
  {
    unsigned last = here();
    for (unsigned i = 0; i < d.min && _ok; ++i)
      {
        last = here();
        emit(d.child);
      }
    if (d.max == Inf)
      {
        // "a+" becomes 0 a; 1 split 0,2. here() is still the split's own number when the arguments
        // are evaluated, hence the + 1.
        if (d.min)
          {
            // Once more from the last copy, or on.
            put(Op_split, 0, last, here() + 1);
            return;
          }
        unsigned const s = put(Op_split);
        if (!_ok)
          return;
        _g->insn[s].x = Unsigned8(here());
        emit(d.child);
        put(Op_jmp, 0, s);
        if (_ok)
          _g->insn[s].y = Unsigned8(here());
        return;
      }
    // The optional copies, each of which may end the repetition.
    unsigned ends = Chain_end;
    // "a{2,4}" becomes 0 a; 1 a; 2 split 3,6; 3 a; 4 split 5,6; 5 a. Until resolve() runs, the y
    // of split 4 is 2 and that of split 2 is Chain_end.
    for (unsigned i = d.min; i < d.max && _ok; ++i)
      {
        unsigned const s = put(Op_split, 0, 0, ends);
        if (!_ok)
          break;
        _g->insn[s].x = Unsigned8(here());
        ends = s;
        emit(d.child);
      }
    resolve(ends, true);
  }

  Kregex::Prog *_g;
  bool _ok = true;
};

} // namespace

// Releasing the old record first means that a failed compile leaves nothing compiled, and exec()
// then returns No_match. A null pattern counts as an empty one, which matches the empty string at
// position 0.
Kregex::Err Kregex::compile(char const *pattern)
{
  free();
  Prog *g = nullptr;
  for (Prog &p : pool)
    if (!p.used)
      {
        g = &p;
        break;
      }
  if (!g)
    return No_space;
  g->used = true;
  g->insns = 0;
  g->classes = 0;
  Parser p(g, pattern ? pattern : "");
  Unsigned16 const root = p.parse();
  Err e = p.err();
  if (e == Ok && !Writer(g).write(root))
    e = No_space;
  if (e != Ok)
    {
      g->used = false;
      return e;
    }
  _prog = g;
  return Ok;
}

void Kregex::free()
{
  if (_prog)
    _prog->used = false;
  _prog = nullptr;
}

Kregex::Err Kregex::exec(char const *text, Match *m) const
{
  if (!_prog || !text)
    return No_match;
  Prog &g = *_prog;
  auto &r = g.run;
  // After compile() this memory still holds nodes, so the marks must be cleared; gen starts at 1
  // so that 0 means unvisited.
  memset(r.mark, 0, sizeof(r.mark));
  Unsigned32 gen = 1;
  unsigned count[2] = { 0, 0 };
  unsigned cur = 0;
  bool found = false;
  size_t best_start = 0, best_end = 0;

  // Adds pc and what it leads to without consuming a character to list l
  // at position pos; an instruction already on it stays with the earlier
  // start, which is the better one.
  auto add = [&](unsigned l, unsigned pc, size_t start, size_t pos) {
    unsigned sp = 0;
    r.stack[sp++] = Unsigned8(pc);
    while (sp)
      {
        unsigned const i = r.stack[--sp];
        // Skipping marked instructions also ends loops that consume nothing, as in "(a*)*", which
        // would otherwise go round forever.
        if (r.mark[i] == gen)
          continue;
        r.mark[i] = gen;
        Insn const &in = g.insn[i];
        switch (in.op)
          {
          case Op_jmp: r.stack[sp++] = in.x; break;
          case Op_split:
            r.stack[sp++] = in.y;
            r.stack[sp++] = in.x;
            break;
          case Op_bol:
            // Anchors look at the whole text: a newline inside it satisfies neither of them.
            if (pos == 0)
              r.stack[sp++] = Unsigned8(i + 1);
            break;
          case Op_eol:
            if (!text[pos])
              r.stack[sp++] = Unsigned8(i + 1);
            break;
          default:
            r.pc[l][count[l]] = Unsigned8(i);
            r.start[l][count[l]++] = start;
            break;
          }
      }
  };

  for (size_t pos = 0;; ++pos)
    {
      // Threads are kept in the order of their starts: a new start is the
      // latest one. None is needed once a match has begun earlier.
      if (!found)
        add(cur, 0, pos, pos);
      unsigned const c = Unsigned8(text[pos]);
      unsigned const next = cur ^ 1;
      count[next] = 0;
      // The new generation stays in force for the start added at the next position, so an
      // instruction already reached by an older thread is not listed twice.
      ++gen;
      for (unsigned t = 0; t < count[cur]; ++t)
        {
          size_t const start = r.start[cur][t];
          // Starts never decrease along the list, so the remaining threads cannot beat the match.
          if (found && start > best_start)
            break;
          Insn const &in = g.insn[r.pc[cur][t]];
          bool step = false;
          switch (in.op)
            {
            case Op_match:
              // An earlier start still replaces a match found before it: with "abcd|bc" on "abcd",
              // [1, 3) is found at position 3, then the thread from 0 turns it into [0, 4).
              if (!found || start < best_start || pos > best_end)
                {
                  best_start = start;
                  best_end = pos;
                }
              found = true;
              break;
            case Op_char: step = c && c == in.arg; break;
            case Op_any: step = c; break;
            case Op_class: step = in_class(g.cls[in.arg], c); break;
            default: break;
            }
          if (step)
            add(next, r.pc[cur][t] + 1u, start, pos + 1);
        }
      // At the terminator the threads have been visited once with c = 0, so matches that end there
      // are counted. Before a match, an empty next list is not the end, as a later start may still
      // succeed.
      if (!c || (found && !count[next]))
        break;
      cur = next;
    }
  if (!found)
    return No_match;
  if (m)
    *m = Match{ best_start, best_end };
  return Ok;
}
