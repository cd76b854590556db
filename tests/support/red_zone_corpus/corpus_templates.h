/* Function shapes of the red-zone corpus. Each takes (a, b, p) with p a
 * table of 16 longs whose first entry holds corpus_helper's address; the
 * build instantiates every shape with many constants K. At -O2 the leaf
 * shapes keep their arrays in the 128 bytes below the stack pointer. */
#define KS_CORPUS_LEAF(K)                                                  \
    long leaf_##K(long a, long b, long* p) {                               \
        long t[8];                                                         \
        for (int i = 0; i < 8; i++) t[i] = a * (i + K) ^ b;                \
        t[(b + K) & 7] += p[(a & 7) + 1];                                  \
        return t[a & 7] + t[(a + 3) & 7] - p[2];                           \
    }

/* The case values run from 0 to 10 without 6 and 8, so a jump table over that range has to send
   those two slots to the default. The unsigned cast puts a negative a ^ b in the default as well.
   Masks keep the indexes inside t and p for any a and b. With a = 6, b = 3, K = 2 the selector is
   5, r is 3 << 2 = 12, and adding t[9 & 3] = b returns 15. */
#define KS_CORPUS_SWITCH(K)                                                \
    long switch_##K(long a, long b, long* p) {                             \
        long t[4];                                                         \
        t[0] = a;                                                          \
        t[1] = b;                                                          \
        t[2] = a ^ K;                                                      \
        t[3] = b + K;                                                      \
        long r;                                                            \
        switch ((unsigned long)(a ^ b)) {                                  \
        case 0: r = t[b & 3] + p[1]; break;                                \
        case 1: r = b * (K + 6); break;                                    \
        case 2: r = a - b * K; break;                                      \
        case 3: r = t[a & 3] * 5; break;                                   \
        case 4: r = p[3] ^ a; break;                                       \
        case 5: r = b << (K & 7); break;                                   \
        case 7: r = (a | b) + K; break;                                    \
        case 9: r = t[(a >> 2) & 3]; break;                                \
        case 10: r = t[(b >> 1) & 3] - p[(a & 7) + 4]; break;              \
        default: r = K;                                                    \
        }                                                                  \
        return r + t[(a + b) & 3];                                         \
    }

/* The loop runs one to four times and touches a different slot of acc on each pass. The + 1 keeps
   the reads off p[0], which holds a code address. With a = 1, b = 2, K = 3 it adds p[4], p[5] and
   p[6] to acc[1], acc[2] and acc[3]. */
#define KS_CORPUS_MIX(K)                                                   \
    long mix_##K(long a, long b, long* p) {                                \
        long acc[4] = {a, b, K, a ^ b};                                    \
        for (long i = 0; i < (b & 3) + 1; i++) acc[(a + i) & 3] += p[((i + K) & 7) + 1]; \
        return acc[0] * 3 + acc[1] - acc[2] + acc[3] * K;                  \
    }

/* The result of the call is still multiplied and added to, so b and p must survive it and it can't
   be a tail call. With corpus_helper in p[0] and a = 1, b = 4, K = 2 the result is 10 * 4 + p[3]. */
#define KS_CORPUS_CALL(K)                                                  \
    long call_##K(long a, long b, long* p) {                               \
        return ((long (*)(long))p[0])(a + K) * b + p[(K & 7) + 1];         \
    }

/* An ordinary definition, not a macro: two C sources that include this header can't be linked
   together. */
long corpus_helper(long x) { return x * 3 + 1; }
