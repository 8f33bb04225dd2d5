/*
 * Wraps a pthread mutex that asks for priority inheritance when it is built and is initialised
 * again without it if that fails. The attributes matter only to pthread_mutex_init, so the
 * constructor destroys them straight after.
 */
#include "PenInputLinux/InheritingMutex.h"

namespace vellox::probe {

InheritingMutex::InheritingMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Where the kernel cannot inherit, it is an ordinary mutex.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&mutex, &attributes) != 0) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        pthread_mutex_init(&mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
}

InheritingMutex::~InheritingMutex() {
    // Nobody may hold it by now: destroying a locked mutex is undefined.
    pthread_mutex_destroy(&mutex);
}

void InheritingMutex::lock() {
    pthread_mutex_lock(&mutex);
}

bool InheritingMutex::try_lock() {
    return pthread_mutex_trylock(&mutex) == 0;
}

void InheritingMutex::unlock() {
    pthread_mutex_unlock(&mutex);
}

}  // namespace vellox::probe
