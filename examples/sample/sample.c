/* A tiny stand-in for a game's main loop: entities moved with fixed-point and float math,
   a state machine dispatched through a jump table, callbacks through function pointers.
   Built freestanding for the R5900; nothing here runs on the host. */

typedef struct {
    int x, y, vx, vy;
    float angle;
    int state;
} entity;

#define ENTITY_COUNT 16

static entity entities[ENTITY_COUNT];
static volatile unsigned int frame_counter;
static volatile unsigned int *const debug_port = (volatile unsigned int *)0x1000F180;

/* The nested conditional returns lo when v < lo and hi when v > hi, so clamp(700, 0, 639) gives
   639. */
static int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

static float turn(float angle, float speed)
{
    float a = angle + speed * 0.5f;
    /* The angle advances by half the speed and wraps at most once, so a speed of 2 adds 1.0. */
    return a > 6.2831853f ? a - 6.2831853f : a;
}

static void idle(entity *e) { e->vx = e->vy = 0; }
static void walk(entity *e) { e->vx = 2; e->vy = (e->vy + 1) & 3; }
static void jump(entity *e) { e->vy = -8; e->state = 3; }
static void fall(entity *e) { e->vy = clamp(e->vy + 1, -8, 8); if (e->y >= 200) e->state = 0; }

/* The table is indexed by state, and update masks the state with & 3, so the index is always 0 to
   3. */
static void (*const behaviours[])(entity *) = { idle, walk, jump, fall };

static int think(entity *e, unsigned int frame)
{
    /* For example, frame 10 and x 40 give 50 % 7 = 1, so the result is 1, which selects walk. */
    switch ((frame + (unsigned int)e->x) % 7u) {
    case 0: return 0;
    case 1: return 1;
    case 2: return e->state == 1 ? 2 : 1;
    case 3: return e->state;
    case 4: return 3;
    case 5: return (e->x & 1) ? 1 : 0;
    default: return e->state ^ 1;
    }
}

void update(unsigned int frame)
{
    for (int i = 0; i < ENTITY_COUNT; ++i) {
        entity *e = &entities[i];
        e->state = think(e, frame) & 3;
        behaviours[e->state](e);
        e->x = clamp(e->x + e->vx, 0, 639);
        e->y = clamp(e->y + e->vy, 0, 447);
        e->angle = turn(e->angle, (float)e->vx);
    }
}

unsigned int checksum(void)
{
    unsigned int sum = 0x811C9DC5u;
    for (int i = 0; i < ENTITY_COUNT; ++i)
        sum = (sum ^ (unsigned int)(entities[i].x * 31 + entities[i].y)) * 0x01000193u;
    return sum;
}

void _start(void)
{
    for (int i = 0; i < ENTITY_COUNT; ++i) {
        /* The entities start 40 apart, so entity 15 starts at x 600, and their states cycle
           through 0 to 3. */
        entities[i].x = i * 40;
        entities[i].state = i & 3;
    }
    for (;;) {
        /* The post-increment passes the current frame number to update. The checksum of that frame
           is then written to debug_port. */
        update(frame_counter++);
        *debug_port = checksum();
    }
}
