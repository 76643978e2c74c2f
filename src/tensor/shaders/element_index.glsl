// The flat element index of one invocation. Large element counts are dispatched as a 2-D grid of
// workgroups (the device caps the groups per dimension), so rows of groups follow one another.
uint element_index() {
    return gl_GlobalInvocationID.y * (gl_NumWorkGroups.x * gl_WorkGroupSize.x) +
           gl_GlobalInvocationID.x;
}
