#!/usr/bin/env python3
# Hand check of the quartet assembly methods, independent of vokr: QFM (initial bipartitions
# "A", "Reaz" and "B" with its table limit; passes "new" and "old"), weight optimisation with
# dynamic order, quartet joining and Bryant-Steel, each written from the methods' descriptions
# alone (gains by rescoring, S/N from the taxa of the clusters, displayed weights counted
# directly), run on random quartet stores and compared with the trees vokr assembles.
# Usage: python3 assembly_check.py /path/to/vokr   (a few minutes; the test suite does not run
# it). Stores whose result would depend on a random tie draw are skipped. It found no
# difference except the table limit of "B" (mended; this case shows it).
import itertools, random, re, struct, subprocess, sys, tempfile, os

def parse_newick(s):
    s = re.sub(r'\[.*?\]', '', s).strip().rstrip(';')
    pos = 0
    def node():
        nonlocal pos
        if s[pos] == '(':
            pos += 1
            kids = [node()]
            while s[pos] == ',':
                pos += 1
                kids.append(node())
            pos += 1
            while pos < len(s) and s[pos] not in ',)':
                pos += 1
            return kids
        m = re.match(r"[^,():;]+", s[pos:])
        pos += len(m.group(0))
        if pos < len(s) and s[pos] == ':':
            pos += len(re.match(r":[^,()]+", s[pos:]).group(0))
        return m.group(0).strip()
    return node()

def tree_clusters(t):
    out = []
    def walk(v):
        if isinstance(v, str): return frozenset([v])
        s = frozenset().union(*[walk(k) for k in v]); out.append(s); return s
    walk(t)
    return out

def f32(x): return struct.unpack('f', struct.pack('f', x))[0]

class Store:
    def __init__(self, members):
        self.m = list(members)           # store index -> label
        self.w = {}
    def key(self, a, b, c, d):
        return frozenset([frozenset([a, b]), frozenset([c, d])])
    def get(self, a, b, c, d): return self.w.get(self.key(a, b, c, d), 0.0)
    def add(self, a, b, c, d, x):
        if x == 0: return
        k = self.key(a, b, c, d); self.w[k] = f32(self.w.get(k, 0.0) + x)
    def nonzero(self): return any(v != 0 for v in self.w.values())

def score(st, side, satisfied_only=False):
    s = 0.0
    for k, w in st.w.items():
        p, q = [tuple(x) for x in k]
        if side[p[0]] == side[p[1]] and side[q[0]] == side[q[1]] and side[p[0]] != side[q[0]]: s += w
        elif side[p[0]] != side[p[1]] and side[q[0]] != side[q[1]] and not satisfied_only: s -= w
    return s

def heaviest(st, m):
    best, q = -1.0, (0, 1, 2, 3)
    for i in range(3, m):
        for j in range(2, i):
            for k in range(1, j):
                for l in range(k):
                    for t in ((i, j, k, l), (i, k, j, l), (i, l, j, k)):
                        w = st.get(*t)
                        if w > best: best, q = w, t
    side = [2] * m
    low_first = min(q[0], q[1]) < min(q[2], q[3])
    side[q[0]] = side[q[1]] = 0 if low_first else 1
    side[q[2]] = side[q[3]] = 1 if low_first else 0
    return side

def affinity(st, S, x, T):
    s = 0.0
    for c in S:
        for e, f in itertools.combinations(T, 2):
            s += st.get(c, x, e, f) - st.get(c, e, x, f) - st.get(c, f, x, e)
    return s

def partition_a(st, m):
    side = heaviest(st, m)
    for x in range(m):
        if side[x] != 2: continue
        A = [y for y in range(m) if side[y] == 0]; B = [y for y in range(m) if side[y] == 1]
        side[x] = 0 if affinity(st, A, x, B) > affinity(st, B, x, A) else 1
    return side

def partition_reaz(st, m, rng):
    recs = []
    for k, w in st.w.items():
        if w == 0: continue
        p, q = sorted(tuple(sorted(x)) for x in k)
        recs.append((p + q, w))
    # weight descending, then first pair's larger, smaller, second pair's larger, smaller
    recs.sort(key=lambda r: (-r[1], r[0][1], r[0][0], r[0][3], r[0][2]))
    side = [2] * m
    for (a, b, c, d), w in recs:
        if 2 not in side: break
        if side[a] == side[b] == side[c] == side[d] == 2:
            side[a] = side[b] = 0; side[c] = side[d] = 1; continue
        if side[a] == 2:
            if side[b] == 0: side[a] = 0
            elif side[c] == 0 or side[d] == 0: side[a] = 1
            elif side[b] == 1: side[a] = 1
            elif side[c] == 1 or side[d] == 1: side[a] = 0
        if side[b] == 2 and side[a] != 2: side[b] = side[a]
        if side[c] == 2:
            if side[d] != 2: side[c] = side[d]
            else: side[c] = 0 if (side[a] != 0 and side[b] != 0) else 1
        if side[d] == 2 and side[c] != 2: side[d] = side[c]
    assert 2 not in side, 'coin flips needed'
    return side

ITER = ['new']
def passes(st, m, side):
    while True:
        base = score(st, side)
        start = side[:]; locked = [False] * m
        cum = best = 0.0; best_side = side[:]
        while True:
            cnt = [side.count(0), side.count(1)]
            cands = [y for y in range(m) if not locked[y] and cnt[side[y]] > 2]
            if not cands: break
            cur = score(st, side); curs = score(st, side, True)
            def g(y, sat):
                side[y] ^= 1; v = score(st, side, sat); side[y] ^= 1
                return v - (curs if sat else cur)
            gains = {y: g(y, False) for y in cands}
            top = max(gains.values())
            ties = [y for y in cands if abs(gains[y] - top) <= 1e-9 * max(1, abs(top))]
            if len(ties) > 1:
                sg = {y: g(y, True) for y in ties}; topS = max(sg.values())
                ties = [y for y in ties if abs(sg[y] - topS) <= 1e-9 * max(1, abs(topS))]
                assert len(ties) == 1, 'random tie draw'
            x = ties[0]; locked[x] = True; cum += gains[x]; side[x] ^= 1
            if cum > best: best = cum; best_side = side[:]
        side = best_side
        if best < 1e-6: return side
        if ITER[0] == 'new' and all(best_side[i] != start[i] for i in range(m)): return side

def qfm(weights, n, method='A', rng=None):
    """weights: dict frozenset-topology over 0..n-1 -> weight. Returns the set of splits
    (as frozensets of real taxa not holding taxon 0)."""
    st = Store(range(n))
    for k, w in weights.items():
        p, q = [tuple(x) for x in k]; st.add(p[0], p[1], q[0], q[1], w)
    splits = set(); counter = [n]
    allt = frozenset(range(n))
    def divide(st, stands):   # stands: store index -> frozenset of real taxa
        m = len(st.m)
        if m < 4 or not st.nonzero(): return
        if m == 4: side = heaviest(st, m)
        else: side = partition_a(st, m) if method == 'A' else partition_b(st, m) if method == 'B' else partition_reaz(st, m, rng)
        if m > 4: side = passes(st, m, side)
        A = [i for i in range(m) if side[i] == 0]; B = [i for i in range(m) if side[i] == 1]
        ra = frozenset().union(*[stands[i] for i in A]); rb = frozenset().union(*[stands[i] for i in B])
        s = ra if 0 not in ra else rb
        if 1 < len(s) < n - 1: splits.add(s)
        d = counter[0]; counter[0] += 1
        for X, other in ((A, rb), (B, ra)):
            sub = Store([st.m[i] for i in X] + [d]); local = {g: i for i, g in enumerate(X)}
            dl = len(X)
            for k, w in st.w.items():
                p, q = [tuple(x) for x in k]
                ids = [local.get(t, dl) for t in p + q]
                if ids.count(dl) > 1: continue
                sub.add(ids[0], ids[1], ids[2], ids[3], w)
            divide(sub, [stands[i] for i in X] + [other])
        counter[0] -= 1
    divide(st, [frozenset([i]) for i in range(n)])
    return splits

MAXB = [-1]
WEIGHTED = [True]
def supports(st, a, b, c, d):
    w = st.get(a, b, c, d)
    if not WEIGHTED[0]: return w != 0
    return w > st.get(a, c, b, d) and w > st.get(a, d, b, c)
def cluster_score(st, inn):
    s = 0.0
    for k, w in st.w.items():
        p, q = [tuple(x) for x in k]
        if inn[p[0]] + inn[p[1]] + inn[q[0]] + inn[q[1]] != 2: continue
        s += w if inn[p[0]] == inn[p[1]] else -w
    return s
PRINTS = []
def partition_b(st, m):
    table = [{1, 2}, {1}, {2}]
    stop = False
    for j in range(3, m):
        new = [{j}]
        def full():
            if MAXB[0] > 0 and len(new) >= MAXB[0]:
                PRINTS.append(MAXB[0]); return True
            return False
        stop = full()
        for S in table:
            if stop: break
            ins = [t for t in range(j) if t in S]; out = [t for t in range(j) if t not in S]
            grow = any(all(supports(st, j, g, h, t) for t in out if t != h) for g in ins for h in out)
            keep = any(all(supports(st, g, t, j, h) for t in ins if t != g) for g in ins for h in out)
            if grow:
                new.append(S | {j}); stop = full()
                if stop: break
            if keep:
                new.append(set(S)); stop = full()
        table = new
        if stop: break
    if len(table) == m: return partition_a(st, m)
    best = None
    for S in table:
        if len(S) < 2 or m - len(S) < 2: continue
        inn = [1 if i in S else 0 for i in range(m)]
        sc = cluster_score(st, inn)
        if best is None or sc > best[0]: best = (sc, S)
    if best is None: return partition_a(st, m)
    return [0 if i in best[1] else 1 for i in range(m)]


def tree_splits(adj, taxa_set):
    # splits of an unrooted tree given as adjacency (leaves are ints >= 0, inner nodes strings)
    out = []
    for u in adj:
        for v in adj[u]:
            # side of v away from u
            seen = {u}; stack = [v]; side = set()
            while stack:
                a = stack.pop()
                if a in seen: continue
                seen.add(a)
                if isinstance(a, int): side.add(a)
                stack.extend(adj[a])
            out.append(frozenset(side))
    return out
def displayed_weight(adj, W, x, inserted):
    S = tree_splits(adj, None)
    tot = 0.0
    for t in itertools.combinations(sorted(inserted), 3):
        q = set(t) | {x}
        for s in S:
            inside = q & s
            if len(inside) == 2:
                tp = frozenset([frozenset(inside), frozenset(q - inside)])
                tot += W.get(tp, 0.0); break
    return tot
def wo_dynamic(W, n):
    adj = {0: ['r'], 1: ['r'], 2: ['r'], 'r': [0, 1, 2]}
    inserted = [0, 1, 2]; remaining = list(range(3, n)); k = 0
    while remaining:
        choice = None
        for x in remaining:
            edges = []
            for u in adj:
                for v in adj[u]:
                    if str(u) < str(v) or (isinstance(u, int) != isinstance(v, int) and isinstance(v, int)):
                        pass
            seen = set(); edges = []
            for u in adj:
                for v in adj[u]:
                    e = frozenset([u, v])
                    if e not in seen: seen.add(e); edges.append((u, v))
            scores = []
            for u, v in edges:
                k += 1; m = 'i%d' % k
                a2 = {a: list(b) for a, b in adj.items()}
                a2[u].remove(v); a2[v].remove(u); a2[u].append(m); a2[v].append(m); a2[m] = [u, v, x]; a2[x] = [m]
                scores.append((displayed_weight(a2, W, x, inserted), (u, v)))
            L = max(s for s, _ in scores)
            best = [e for s, e in scores if s == L]
            others = [s for s, e in scores if e != best[0]]
            g = max(others) if others else -1.0
            assert len(best) == 1, 'tie of branches'
            margin = (L - g) / (g + L) if (g + L) != 0 else float('nan')
            if choice is None or (margin == margin and choice[0] == choice[0] and margin > choice[0] + 1e-10 * abs(choice[0])):
                choice = (margin, x, best[0])
        _, x, (u, v) = choice
        k += 1; m = 'i%d' % k
        adj[u].remove(v); adj[v].remove(u); adj[u].append(m); adj[v].append(m); adj[m] = [u, v, x]; adj[x] = [m]
        inserted.append(x)
        i = remaining.index(x); remaining[i] = remaining[0]; remaining[0] = x; remaining.pop(0)
    out = set()
    for s in tree_splits(adj, None):
        if 0 in s: s = frozenset(range(n)) - s
        if 1 < len(s) < n - 1: out.add(s)
    return out

def qj(W, n):
    act = [frozenset([i]) for i in range(n)]
    splits = set()
    def w(a, b, c, d): return W.get(frozenset([frozenset([a, b]), frozenset([c, d])]), 0.0)
    while len(act) > 3:
        best = None
        for yi in range(len(act)):
            for xi in range(yi + 1, len(act)):
                X, Y = act[xi], act[yi]
                others = [act[k] for k in range(len(act)) if k not in (xi, yi)]
                S = Nn = 0.0
                for V, U in itertools.combinations(others, 2):
                    Nn += len(V) * len(U)
                    for tx in X:
                        for ty in Y:
                            for tv in V:
                                for tu in U: S += w(tx, ty, tv, tu)
                r = S / (len(X) * len(Y) * Nn)
                if best is None or r > best[0]: best = (r, xi, yi)
        _, xi, yi = best
        act[yi] = act[yi] | act[xi]; del act[xi]
        s = act[yi] if 0 not in act[yi] else frozenset(range(n)) - act[yi]
        if 1 < len(s) < n - 1: splits.add(s)
    return splits

def bs(W, n):
    def w(a, b, c, d): return W.get(frozenset([frozenset([a, b]), frozenset([c, d])]), 0.0)
    bit = lambda t: 1 << t
    mem = lambda c: [t for t in range(n) if c >> t & 1]
    table = {bit(1) | bit(2), bit(1), bit(2)}
    for j in range(3, n):
        nxt = {bit(j)}
        for S in table:
            ins = [t for t in range(j) if S >> t & 1]; out = [t for t in range(j) if not S >> t & 1]
            keep = any(all(w(g, t, j, h) != 0 for t in ins if t != g) for g in ins for h in out)
            grow = any(all(w(j, g, h, t) != 0 for t in out if t != h) for g in ins for h in out)
            if keep: nxt.add(S)
            if grow: nxt.add(S | bit(j))
        table = nxt
    cand = set(table) | {bit(t) for t in range(1, n)}
    full = (1 << n) - 1
    for j in range(n):
        for k in range(n):
            if j == k: continue
            a = {}
            for l in range(n):
                if l in (j, k): a[l] = -1e300; continue
                a[l] = sum(w(j, l, m, k) - w(j, m, l, k) for m in range(n) if m not in (j, k, l))
            order = sorted(range(n), key=lambda t: -a[t])   # stable
            c = bit(j)
            for m in range(n - 2):
                c |= bit(order[m])
                d = c ^ full if c & 1 else c
                if d: cand.add(d)
    C = sorted(cand)
    idx = {c: i for i, c in enumerate(C)}
    pairs = {i: [] for i in range(len(C))}
    for i in range(len(C)):
        for J in range(i + 1, len(C)):
            if C[i] & C[J] == 0 and (C[i] | C[J]) in idx: pairs[idx[C[i] | C[J]]].append((i, J))
    score = [None] * len(C); count = [0] * len(C); kept = [[] for _ in C]
    for K, c in enumerate(C):
        if bin(c).count('1') == 1: score[K] = 0.0; count[K] = 1; continue
        best = None
        for A, B in pairs[K]:
            if count[A] == 0 or count[B] == 0: continue
            a, b = mem(C[A]), mem(C[B]); outside = [t for t in range(n) if not c >> t & 1]
            v = score[A] + score[B]
            for P, X in ((a, b), (b, a)):
                for p, q in itertools.combinations(P, 2):
                    for x in X:
                        for y in outside: v += w(p, q, x, y)
            for p, q in itertools.combinations(a, 2):
                for x, y in itertools.combinations(b, 2): v += w(p, q, x, y)
            if best is None or v > best + 1e-9 * max(1, abs(v)): best = v; kept[K] = [(A, B)]
            elif abs(v - best) <= 1e-9 * max(1, abs(v)): kept[K].append((A, B))
        if best is not None:
            score[K] = best; count[K] = sum(count[A] * count[B] for A, B in kept[K])
    top = None
    for K in range(len(C) - 1, -1, -1):
        if kept[K] and count[K]: top = K; break
    splits = set()
    if top is None: return splits
    stack = [top]
    while stack:
        K = stack.pop()
        if bin(C[K]).count('1') < 2: continue
        s = frozenset(mem(C[K]))
        if len(s) < n - 1: splits.add(s)
        A, B = min(p for p in kept[K] if count[p[0]] and count[p[1]])
        stack += [A, B]
    return splits

def run(vokr, n, seed, drop, unit, method, options, expected):
    rng = random.Random(seed)
    W = {}; lines = []
    for a, b, c, d in itertools.combinations(range(n), 4):
        for p, q in (((a, b), (c, d)), ((a, c), (b, d)), ((a, d), (b, c))):
            if rng.random() < drop: continue
            w = 1 if unit else round(rng.random() * 10, 4)
            if w == 0: continue
            W[frozenset([frozenset(p), frozenset(q)])] = f32(w)
            lines.append('%d,%d|%d,%d' % (p[0] + 1, p[1] + 1, q[0] + 1, q[1] + 1) + ('' if unit else ':%g' % w))
    WEIGHTED[0] = not unit
    PRINTS.clear()
    try:
        exp = expected(W, n)
    except AssertionError:
        return None
    with tempfile.TemporaryDirectory() as work:
        nex = '#NEXUS\nbegin taxa; dimensions ntax=%d; taxlabels %s; end;\n' % (n, ' '.join('x%d' % (i + 1) for i in range(n)))
        nex += 'begin quartets; qlist %s; end;\n' % ' '.join(lines)
        nex += 'begin vokr; qSearch method=%s %s; saveTrees file=q.tre format=newick; quit; end;\n' % (method, options)
        open(os.path.join(work, 'c.nex'), 'w').write(nex)
        out = subprocess.run([vokr, '-n', 'c.nex'], cwd=work, capture_output=True, text=True).stdout
        t = parse_newick(re.search(r'\(.*\);', open(os.path.join(work, 'q.tre')).read()).group(0))
    got = set()
    for s in tree_clusters(t):
        s = frozenset(int(x[1:]) - 1 for x in s)
        if 0 in s: s = frozenset(range(n)) - s
        if 1 < len(s) < n - 1: got.add(s)
    return got == exp and out.count('reached') == len(PRINTS)

def main():
    vokr = sys.argv[1]
    def q(method, iteration='new', limit=-1):
        def f(W, n):
            ITER[0] = iteration; MAXB[0] = limit
            return qfm(W, n, method)
        return f
    checks = [
        ('QFM A', 'QFM', 'nthreads=1 qfmPtn=A', q('A'), (7, 10)),
        ('QFM Reaz', 'QFM', 'nthreads=1 qfmPtn=Reaz', q('Reaz'), (9,)),
        ('QFM A old', 'QFM', 'nthreads=1 qfmPtn=A qfmIter=old', q('A', 'old'), (8,)),
        ('QFM B', 'QFM', 'nthreads=1 qfmPtn=B maxSplitsB=unlimited', q('B'), (8,)),
        ('QFM B limit 2', 'QFM', 'nthreads=1 qfmPtn=B maxSplitsB=2', q('B', limit=2), (8,)),
        ('WO', 'WO', '', wo_dynamic, (7, 9)),
        ('QJ', 'QJ', '', qj, (8, 9)),
        ('Bryant-Steel', 'BS', '', bs, (8,)),
        ('Bryant-Steel no hash', 'BS', 'bsHash=no', bs, (8,)),
    ]
    bad = 0
    for name, method, options, expected, sizes in checks:
        counts = [0, 0, 0]
        for n in sizes:
            for seed in range(1, 16):
                for drop, unit in ((0.2, False), (0.6, True)):
                    if unit and name.startswith('WO'): continue
                    r = run(vokr, n, seed, drop, unit, method, options, expected)
                    counts[0 if r is None else 1 if r else 2] += 1
                    if r is False: print('  differs:', name, 'n', n, 'seed', seed, 'unit' if unit else '')
        print('%-22s agree %3d, differ %d, skipped (random ties) %d' % (name, counts[1], counts[2], counts[0]))
        bad += counts[2]
    sys.exit(1 if bad else 0)

if __name__ == '__main__':
    main()
