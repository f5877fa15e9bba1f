! state_velk_mod: Fortran module of the seawater equation-of-state library, over its C interface
! (state_velk_mod.h) through iso_c_binding. Installed compiled (state_velk_mod.mod, library
! libstate_velk_mod_fortran) and as this source; a caller writes `use state_velk_mod`.
!
! Units: temperature degC; salinity in the model unit (practical salinity / 1000); level depths
! cm; depth m; pressure bar; density g/cm^3; d(rho)/dT g/cm^3/degC; d(rho)/dS g/cm^3 per model
! salinity unit.
!
! Two interfaces:
!   module interface   init_state, pressure, state_velk, state_itype and the module_* readers:
!                      one process-wide state, not thread-safe; failures write one line to
!                      stderr and end the program with exit status 1.
!   object interface   type(state_velk_eos), state_velk_create, state_velk_density, ...: made
!                      once, then only read, so threads (OpenMP) may share one object; every
!                      failure returns a status (state_velk_ok = 0 on success) whose message is
!                      state_velk_strerror(status).
!   SI functions       state_velk_si_rho, _alpha, _beta, _drho_dp, _pressure, _limits: arrays in
!                      practical salinity, degC, dbar and kg m-3, in double precision, any
!                      number of threads at once; failures return a status.
! NaN: under jmcd and mwjf a NaN temperature or salinity at an ocean point gives NaN results;
! masked points get the fill value.
module state_velk_mod
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int, c_null_char, c_ptr, &
                                         c_null_ptr, c_associated, c_f_pointer, c_size_t, &
                                         c_ptrdiff_t
  use, intrinsic :: iso_fortran_env, only: error_unit
  implicit none
  private

  public :: init_state, pressure, state_velk, state_itype
  public :: state_type_jmcd, state_type_mwjf, state_type_linear
  public :: module_levels, module_pressz, module_limits, module_mwjf_coefficients
  public :: state_velk_eos, state_velk_create, state_velk_destroy, state_velk_density
  public :: state_velk_strerror, state_velk_eos_itype, state_velk_eos_levels
  public :: state_velk_eos_pressz, state_velk_eos_limits, state_velk_eos_mwjf_coefficients
  public :: state_velk_ok, state_velk_echoice, state_velk_elevel, state_velk_esize
  public :: state_velk_enull, state_velk_enomem, state_velk_eshape, state_velk_mwjf_coefficients
  public :: state_velk_erange, state_velk_epolicy
  public :: state_velk_si_rho, state_velk_si_alpha, state_velk_si_beta, state_velk_si_drho_dp
  public :: state_velk_si_pressure, state_velk_si_limits
  public :: state_velk_range_clip, state_velk_range_nan, state_velk_range_refuse

  integer, parameter :: state_type_jmcd = 1
  integer, parameter :: state_type_mwjf = 2
  integer, parameter :: state_type_linear = 4

  ! Statuses of the object interface (as in state_velk_mod.h).
  integer, parameter :: state_velk_ok = 0, state_velk_echoice = 1, state_velk_elevel = 2, &
                        state_velk_esize = 3, state_velk_enull = 4, state_velk_enomem = 5, &
                        state_velk_eshape = 6, state_velk_erange = 7, state_velk_epolicy = 8
  ! What the SI functions do with a point outside the formulation's limits: clip it as the model
  ! does, give it NaN, or refuse the call (state_velk_erange, nothing stored).
  integer, parameter :: state_velk_range_clip = 0, state_velk_range_nan = 1, &
                        state_velk_range_refuse = 2
  ! Number of mwjf coefficients: nums0t0 nums0t1 nums0t2 nums0t3 nums1t0 nums1t1 nums2t0
  ! dens0t0 dens0t1 dens0t2 dens0t3 dens0t4 dens1t0 dens1t1 dens1t3 densqt0 densqt2.
  integer, parameter :: state_velk_mwjf_coefficients = 17

  ! An equation of state of the object interface; free it with state_velk_destroy.
  type :: state_velk_eos
    type(c_ptr) :: handle = c_null_ptr
  end type state_velk_eos

  interface
    subroutine c_state_velk_init(state_choice, zt, n) bind(c, name='state_velk_init')
      import :: c_char, c_float, c_int
      character(kind=c_char), intent(in) :: state_choice(*)
      real(c_float), intent(in) :: zt(*)
      integer(c_int), value :: n
    end subroutine c_state_velk_init

    function c_state_velk_pressure(depth) result(p) bind(c, name='state_velk_pressure')
      import :: c_double
      real(c_double), value :: depth
      real(c_double) :: p
    end function c_state_velk_pressure

    subroutine c_state_velk_eval(k, kk, nx, ny, tempk, saltk, rhoout, mask, fillvalue, &
                                 rhofull, drhodt, drhods) bind(c, name='state_velk_eval')
      import :: c_double, c_float, c_int
      integer(c_int), value :: k, kk, nx, ny
      real(c_float), intent(in) :: tempk(*), saltk(*)
      real(c_double), intent(inout), optional :: rhoout(*)
      integer(c_int), intent(in), optional :: mask(*)
      real(c_float), intent(in), optional :: fillvalue
      real(c_double), intent(inout), optional :: rhofull(*), drhodt(*), drhods(*)
    end subroutine c_state_velk_eval

    function c_state_velk_itype() result(itype) bind(c, name='state_velk_itype')
      import :: c_int
      integer(c_int) :: itype
    end function c_state_velk_itype

    function c_state_velk_levels() result(n) bind(c, name='state_velk_levels')
      import :: c_int
      integer(c_int) :: n
    end function c_state_velk_levels

    function c_state_velk_get_pressz(kk, p) result(status) bind(c, name='state_velk_get_pressz')
      import :: c_int, c_double
      integer(c_int), value :: kk
      real(c_double), intent(out) :: p
      integer(c_int) :: status
    end function c_state_velk_get_pressz

    subroutine c_state_velk_get_limits(tmin, tmax, smin, smax) bind(c, name='state_velk_get_limits')
      import :: c_double
      real(c_double), intent(out) :: tmin, tmax, smin, smax
    end subroutine c_state_velk_get_limits

    subroutine c_state_velk_get_mwjf_coefficients(c) bind(c, name='state_velk_get_mwjf_coefficients')
      import :: c_double
      real(c_double), intent(out) :: c(*)
    end subroutine c_state_velk_get_mwjf_coefficients

    function c_state_velk_strerror(status) result(message) bind(c, name='state_velk_strerror')
      import :: c_int, c_ptr
      integer(c_int), value :: status
      type(c_ptr) :: message
    end function c_state_velk_strerror

    function c_strlen(s) result(n) bind(c, name='strlen')
      import :: c_ptr, c_size_t
      type(c_ptr), value :: s
      integer(c_size_t) :: n
    end function c_strlen

    function c_state_velk_create(choice, zt, km, eos) result(status) bind(c, name='state_velk_create')
      import :: c_char, c_float, c_int, c_ptr
      character(kind=c_char), intent(in) :: choice(*)
      real(c_float), intent(in) :: zt(*)
      integer(c_int), value :: km
      type(c_ptr), intent(out) :: eos
      integer(c_int) :: status
    end function c_state_velk_create

    subroutine c_state_velk_destroy(eos) bind(c, name='state_velk_destroy')
      import :: c_ptr
      type(c_ptr), value :: eos
    end subroutine c_state_velk_destroy

    function c_state_velk_density(eos, k, kk, nx, ny, tempk, saltk, rhoout, mask, fillvalue, &
                                  rhofull, drhodt, drhods) result(status) &
                                  bind(c, name='state_velk_density')
      import :: c_double, c_float, c_int, c_ptr
      type(c_ptr), value :: eos
      integer(c_int), value :: k, kk, nx, ny
      real(c_float), intent(in) :: tempk(*), saltk(*)
      real(c_double), intent(inout), optional :: rhoout(*)
      integer(c_int), intent(in), optional :: mask(*)
      real(c_float), intent(in), optional :: fillvalue
      real(c_double), intent(inout), optional :: rhofull(*), drhodt(*), drhods(*)
      integer(c_int) :: status
    end function c_state_velk_density

    function c_state_velk_eos_itype(eos, itype) result(status) bind(c, name='state_velk_eos_itype')
      import :: c_int, c_ptr
      type(c_ptr), value :: eos
      integer(c_int), intent(out) :: itype
      integer(c_int) :: status
    end function c_state_velk_eos_itype

    function c_state_velk_eos_levels(eos, levels) result(status) bind(c, name='state_velk_eos_levels')
      import :: c_int, c_ptr
      type(c_ptr), value :: eos
      integer(c_int), intent(out) :: levels
      integer(c_int) :: status
    end function c_state_velk_eos_levels

    function c_state_velk_eos_pressz(eos, kk, p) result(status) bind(c, name='state_velk_eos_pressz')
      import :: c_double, c_int, c_ptr
      type(c_ptr), value :: eos
      integer(c_int), value :: kk
      real(c_double), intent(out) :: p
      integer(c_int) :: status
    end function c_state_velk_eos_pressz

    function c_state_velk_eos_limits(eos, tmin, tmax, smin, smax) result(status) &
                                     bind(c, name='state_velk_eos_limits')
      import :: c_double, c_int, c_ptr
      type(c_ptr), value :: eos
      real(c_double), intent(out) :: tmin, tmax, smin, smax
      integer(c_int) :: status
    end function c_state_velk_eos_limits

    function c_state_velk_eos_mwjf_coefficients(eos, kk, c) result(status) &
                                                bind(c, name='state_velk_eos_mwjf_coefficients')
      import :: c_double, c_int, c_ptr
      type(c_ptr), value :: eos
      integer(c_int), value :: kk
      real(c_double), intent(out) :: c(*)
      integer(c_int) :: status
    end function c_state_velk_eos_mwjf_coefficients

    function c_state_velk_si_eval(itype, range, n, sp, sp_stride, pt, pt_stride, p, p_stride, &
                                  rho, rho_stride, alpha, alpha_stride, beta, beta_stride, &
                                  drho_dp, drho_dp_stride) result(status) &
                                  bind(c, name='state_velk_si_eval')
      import :: c_double, c_int, c_ptrdiff_t, c_size_t
      integer(c_int), value :: itype, range
      integer(c_size_t), value :: n
      real(c_double), intent(in) :: sp(*), pt(*), p(*)
      integer(c_ptrdiff_t), value :: sp_stride, pt_stride, p_stride
      real(c_double), intent(inout), optional :: rho(*), alpha(*), beta(*), drho_dp(*)
      integer(c_ptrdiff_t), value :: rho_stride, alpha_stride, beta_stride, drho_dp_stride
      integer(c_int) :: status
    end function c_state_velk_si_eval

    function c_state_velk_si_pressure(n, depth, depth_stride, p, p_stride) result(status) &
                                      bind(c, name='state_velk_si_pressure')
      import :: c_double, c_int, c_ptrdiff_t, c_size_t
      integer(c_size_t), value :: n
      real(c_double), intent(in) :: depth(*)
      integer(c_ptrdiff_t), value :: depth_stride
      real(c_double), intent(inout) :: p(*)
      integer(c_ptrdiff_t), value :: p_stride
      integer(c_int) :: status
    end function c_state_velk_si_pressure

    function c_state_velk_si_limits(itype, pt_min, pt_max, sp_min, sp_max) result(status) &
                                    bind(c, name='state_velk_si_limits')
      import :: c_double, c_int
      integer(c_int), value :: itype
      real(c_double), intent(out) :: pt_min, pt_max, sp_min, sp_max
      integer(c_int) :: status
    end function c_state_velk_si_limits

    subroutine c_exit(status) bind(c, name='exit')
      import :: c_int
      integer(c_int), value :: status
    end subroutine c_exit
  end interface

contains

  ! Selects the formulation ("jmcd", "mwjf" or "line"; first four characters compared) and
  ! tabulates the reference pressure of each level from its depth zt [cm].
  subroutine init_state(state_choice, zt)
    character(len=*), intent(in) :: state_choice
    real(c_float), intent(in) :: zt(:)
    call c_state_velk_init(state_choice//c_null_char, zt, int(size(zt), c_int))
  end subroutine init_state

  ! Reference pressure [bar] at depth [m].
  function pressure(depth) result(p)
    real(c_double), intent(in) :: depth
    real(c_double) :: p
    p = c_state_velk_pressure(depth)
  end function pressure

  ! The selected formulation, 0 before init_state.
  function state_itype() result(itype)
    integer :: itype
    itype = int(c_state_velk_itype())
  end function state_itype

  ! Density of one level (nx x ny, the shape of tempk) and, on request, its derivatives.
  ! Absent outputs are not computed; an absent mask means every point is ocean; an absent
  ! fillvalue means 0.0 at land points.
  subroutine state_velk(k, kk, tempk, saltk, rhoout, mask, fillvalue, rhofull, drhodt, drhods)
    integer, intent(in) :: k, kk
    real(c_float), intent(in), contiguous :: tempk(:,:), saltk(:,:)
    real(c_double), intent(inout), optional, contiguous :: rhoout(:,:)
    logical, intent(in), optional :: mask(:,:)
    real(c_float), intent(in), optional :: fillvalue
    real(c_double), intent(inout), optional, contiguous :: rhofull(:,:), drhodt(:,:), drhods(:,:)

    integer(c_int), allocatable :: ocean(:,:)
    integer(c_int) :: nx, ny

    nx = int(size(tempk, 1), c_int)
    ny = int(size(tempk, 2), c_int)
    call require_shape(shape(saltk), 'saltk')
    if (present(rhoout)) call require_shape(shape(rhoout), 'rhoout')
    if (present(rhofull)) call require_shape(shape(rhofull), 'rhofull')
    if (present(drhodt)) call require_shape(shape(drhodt), 'drhodt')
    if (present(drhods)) call require_shape(shape(drhods), 'drhods')

    if (present(mask)) then
      call require_shape(shape(mask), 'mask')
      ocean = merge(1_c_int, 0_c_int, mask)
      call c_state_velk_eval(int(k, c_int), int(kk, c_int), nx, ny, tempk, saltk, rhoout, &
                             ocean, fillvalue, rhofull, drhodt, drhods)
    else
      call c_state_velk_eval(int(k, c_int), int(kk, c_int), nx, ny, tempk, saltk, rhoout, &
                             fillvalue=fillvalue, rhofull=rhofull, drhodt=drhodt, drhods=drhods)
    end if

  contains

    subroutine require_shape(extent, name)
      integer, intent(in) :: extent(2)
      character(len=*), intent(in) :: name
      if (extent(1) /= nx .or. extent(2) /= ny) then
        write (error_unit, '(a,i0,a,i0,a,i0,a,i0)') 'state_velk: '//name//' is ', extent(1), &
          ' x ', extent(2), ', tempk is ', nx, ' x ', ny
        flush (error_unit)
        call c_exit(1_c_int)
      end if
    end subroutine require_shape

  end subroutine state_velk

  ! ---- Module state, read-only --------------------------------------------------------------

  ! Number of levels of the module's table of reference pressures (0 before init_state).
  function module_levels() result(n)
    integer :: n
    n = int(c_state_velk_levels())
  end function module_levels

  ! Reference pressure [bar] of level kk of the module's table; returns a status.
  function module_pressz(kk, p) result(status)
    integer, intent(in) :: kk
    real(c_double), intent(out) :: p
    integer :: status
    status = int(c_state_velk_get_pressz(int(kk, c_int), p))
  end function module_pressz

  ! The module's limits of temperature [degC] and salinity [model unit].
  subroutine module_limits(tmin, tmax, smin, smax)
    real(c_double), intent(out) :: tmin, tmax, smin, smax
    call c_state_velk_get_limits(tmin, tmax, smin, smax)
  end subroutine module_limits

  ! The mwjf coefficients formed by the last mwjf evaluation of the module.
  subroutine module_mwjf_coefficients(c)
    real(c_double), intent(out) :: c(state_velk_mwjf_coefficients)
    call c_state_velk_get_mwjf_coefficients(c)
  end subroutine module_mwjf_coefficients

  ! ---- Object interface ----------------------------------------------------------------------

  ! What a status means and what to do.
  function state_velk_strerror(status) result(message)
    integer, intent(in) :: status
    character(len=:), allocatable :: message
    type(c_ptr) :: p
    character(kind=c_char), pointer :: chars(:)
    integer :: i, n
    p = c_state_velk_strerror(int(status, c_int))
    n = int(c_strlen(p))
    call c_f_pointer(p, chars, [n])
    allocate (character(len=n) :: message)
    do i = 1, n
      message(i:i) = chars(i)
    end do
  end function state_velk_strerror

  ! Makes an equation of state from a formulation ("jmcd", "mwjf" or "line") and level depths
  ! zt [cm]; returns a status.
  function state_velk_create(state_choice, zt, eos) result(status)
    character(len=*), intent(in) :: state_choice
    real(c_float), intent(in) :: zt(:)
    type(state_velk_eos), intent(out) :: eos
    integer :: status
    status = int(c_state_velk_create(state_choice//c_null_char, zt, int(size(zt), c_int), &
                                     eos%handle))
  end function state_velk_create

  subroutine state_velk_destroy(eos)
    type(state_velk_eos), intent(inout) :: eos
    call c_state_velk_destroy(eos%handle)
    eos%handle = c_null_ptr
  end subroutine state_velk_destroy

  ! Density of one level (nx x ny, the shape of tempk) and, on request, its derivatives, as
  ! state_velk; returns a status (state_velk_eshape for a field of another shape) and stores
  ! nothing on failure.
  function state_velk_density(eos, kk, tempk, saltk, rhoout, mask, fillvalue, rhofull, drhodt, &
                              drhods) result(status)
    type(state_velk_eos), intent(in) :: eos
    integer, intent(in) :: kk
    real(c_float), intent(in), contiguous :: tempk(:,:), saltk(:,:)
    real(c_double), intent(inout), optional, contiguous :: rhoout(:,:)
    logical, intent(in), optional :: mask(:,:)
    real(c_float), intent(in), optional :: fillvalue
    real(c_double), intent(inout), optional, contiguous :: rhofull(:,:), drhodt(:,:), drhods(:,:)
    integer :: status

    integer(c_int), allocatable :: ocean(:,:)
    integer(c_int) :: nx, ny

    nx = int(size(tempk, 1), c_int)
    ny = int(size(tempk, 2), c_int)
    status = state_velk_eshape
    if (any(shape(saltk) /= [nx, ny])) return
    if (present(rhoout)) then
      if (any(shape(rhoout) /= [nx, ny])) return
    end if
    if (present(rhofull)) then
      if (any(shape(rhofull) /= [nx, ny])) return
    end if
    if (present(drhodt)) then
      if (any(shape(drhodt) /= [nx, ny])) return
    end if
    if (present(drhods)) then
      if (any(shape(drhods) /= [nx, ny])) return
    end if
    if (present(mask)) then
      if (any(shape(mask) /= [nx, ny])) return
      ocean = merge(1_c_int, 0_c_int, mask)
      status = int(c_state_velk_density(eos%handle, 1_c_int, int(kk, c_int), nx, ny, tempk, &
                                        saltk, rhoout, ocean, fillvalue, rhofull, drhodt, drhods))
    else
      status = int(c_state_velk_density(eos%handle, 1_c_int, int(kk, c_int), nx, ny, tempk, &
                                        saltk, rhoout, fillvalue=fillvalue, rhofull=rhofull, &
                                        drhodt=drhodt, drhods=drhods))
    end if
  end function state_velk_density

  function state_velk_eos_itype(eos, itype) result(status)
    type(state_velk_eos), intent(in) :: eos
    integer, intent(out) :: itype
    integer :: status
    integer(c_int) :: i
    status = int(c_state_velk_eos_itype(eos%handle, i))
    if (status == state_velk_ok) itype = int(i)
  end function state_velk_eos_itype

  function state_velk_eos_levels(eos, levels) result(status)
    type(state_velk_eos), intent(in) :: eos
    integer, intent(out) :: levels
    integer :: status
    integer(c_int) :: n
    status = int(c_state_velk_eos_levels(eos%handle, n))
    if (status == state_velk_ok) levels = int(n)
  end function state_velk_eos_levels

  function state_velk_eos_pressz(eos, kk, p) result(status)
    type(state_velk_eos), intent(in) :: eos
    integer, intent(in) :: kk
    real(c_double), intent(inout) :: p
    integer :: status
    status = int(c_state_velk_eos_pressz(eos%handle, int(kk, c_int), p))
  end function state_velk_eos_pressz

  function state_velk_eos_limits(eos, tmin, tmax, smin, smax) result(status)
    type(state_velk_eos), intent(in) :: eos
    real(c_double), intent(inout) :: tmin, tmax, smin, smax
    integer :: status
    status = int(c_state_velk_eos_limits(eos%handle, tmin, tmax, smin, smax))
  end function state_velk_eos_limits

  function state_velk_eos_mwjf_coefficients(eos, kk, c) result(status)
    type(state_velk_eos), intent(in) :: eos
    integer, intent(in) :: kk
    real(c_double), intent(inout) :: c(state_velk_mwjf_coefficients)
    integer :: status
    status = int(c_state_velk_eos_mwjf_coefficients(eos%handle, int(kk, c_int), c))
  end function state_velk_eos_mwjf_coefficients

  ! ---- SI functions ---------------------------------------------------------------------------
  !
  ! The formulations in SI units at n points, evaluated in double precision: sp practical
  ! salinity (35, not 0.035), pt potential temperature [degC], p sea pressure [dbar]; rho
  ! [kg m-3], alpha = -(1/rho) d(rho)/d(pt) [K-1], beta = (1/rho) d(rho)/d(sp), drho_dp
  ! [kg m-3 dbar-1]. The arrays may have any rank: their first n elements in array element
  ! order are taken (pass size(field) as n). p_stride = 0 takes p(1) for every point. itype is
  ! state_type_jmcd, _mwjf or _linear; range state_velk_range_clip (default: clip as the model
  ! does), _nan or _refuse. Each returns a status (state_velk_ok, or state_velk_echoice,
  ! state_velk_epolicy, state_velk_esize for n < 0, state_velk_erange) and stores nothing on
  ! failure.

  function state_velk_si_rho(itype, n, sp, pt, p, rho, range, p_stride) result(status)
    integer, intent(in) :: itype, n
    real(c_double), intent(in) :: sp(*), pt(*), p(*)
    real(c_double), intent(inout) :: rho(*)
    integer, intent(in), optional :: range, p_stride
    integer :: status
    status = si_eval(itype, n, sp, pt, p, range, p_stride, rho=rho)
  end function state_velk_si_rho

  function state_velk_si_alpha(itype, n, sp, pt, p, alpha, range, p_stride) result(status)
    integer, intent(in) :: itype, n
    real(c_double), intent(in) :: sp(*), pt(*), p(*)
    real(c_double), intent(inout) :: alpha(*)
    integer, intent(in), optional :: range, p_stride
    integer :: status
    status = si_eval(itype, n, sp, pt, p, range, p_stride, alpha=alpha)
  end function state_velk_si_alpha

  function state_velk_si_beta(itype, n, sp, pt, p, beta, range, p_stride) result(status)
    integer, intent(in) :: itype, n
    real(c_double), intent(in) :: sp(*), pt(*), p(*)
    real(c_double), intent(inout) :: beta(*)
    integer, intent(in), optional :: range, p_stride
    integer :: status
    status = si_eval(itype, n, sp, pt, p, range, p_stride, beta=beta)
  end function state_velk_si_beta

  function state_velk_si_drho_dp(itype, n, sp, pt, p, drho_dp, range, p_stride) result(status)
    integer, intent(in) :: itype, n
    real(c_double), intent(in) :: sp(*), pt(*), p(*)
    real(c_double), intent(inout) :: drho_dp(*)
    integer, intent(in), optional :: range, p_stride
    integer :: status
    status = si_eval(itype, n, sp, pt, p, range, p_stride, drho_dp=drho_dp)
  end function state_velk_si_drho_dp

  function si_eval(itype, n, sp, pt, p, range, p_stride, rho, alpha, beta, drho_dp) result(status)
    integer, intent(in) :: itype, n
    real(c_double), intent(in) :: sp(*), pt(*), p(*)
    integer, intent(in), optional :: range, p_stride
    real(c_double), intent(inout), optional :: rho(*), alpha(*), beta(*), drho_dp(*)
    integer :: status
    integer(c_int) :: policy
    integer(c_ptrdiff_t), parameter :: one = 1_c_ptrdiff_t
    integer(c_ptrdiff_t) :: ps
    status = state_velk_esize
    if (n < 0) return
    policy = state_velk_range_clip
    if (present(range)) policy = int(range, c_int)
    ps = one
    if (present(p_stride)) ps = int(p_stride, c_ptrdiff_t)
    status = int(c_state_velk_si_eval(int(itype, c_int), policy, int(n, c_size_t), sp, one, pt, &
                                      one, p, ps, rho, one, alpha, one, beta, one, drho_dp, one))
  end function si_eval

  ! Reference pressure [dbar] at the first n depths [m] (10 times pressure(), which is in bar).
  function state_velk_si_pressure(n, depth, p) result(status)
    integer, intent(in) :: n
    real(c_double), intent(in) :: depth(*)
    real(c_double), intent(inout) :: p(*)
    integer :: status
    status = state_velk_esize
    if (n < 0) return
    status = int(c_state_velk_si_pressure(int(n, c_size_t), depth, 1_c_ptrdiff_t, p, &
                                          1_c_ptrdiff_t))
  end function state_velk_si_pressure

  ! The limits of a formulation in SI units (infinite where there are none).
  function state_velk_si_limits(itype, pt_min, pt_max, sp_min, sp_max) result(status)
    integer, intent(in) :: itype
    real(c_double), intent(inout) :: pt_min, pt_max, sp_min, sp_max
    integer :: status
    real(c_double) :: v(4)
    status = int(c_state_velk_si_limits(int(itype, c_int), v(1), v(2), v(3), v(4)))
    if (status /= state_velk_ok) return
    pt_min = v(1)
    pt_max = v(2)
    sp_min = v(3)
    sp_max = v(4)
  end function state_velk_si_limits

end module state_velk_mod
