! state_velk_f: Fortran interface to the seawater equation-of-state library state_velk_mod,
! over its C interface (state_velk_mod.h) through iso_c_binding.
!
! Units: temperature degC; salinity in the model unit (practical salinity / 1000); level depths
! cm; depth m; pressure bar; density g/cm^3; d(rho)/dT g/cm^3/degC; d(rho)/dS g/cm^3 per model
! salinity unit. Failures write one line to stderr and end the program with exit status 1.
module state_velk_f
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int, c_null_char
  use, intrinsic :: iso_fortran_env, only: error_unit
  implicit none
  private

  public :: init_state, pressure, state_velk, state_itype
  public :: state_type_jmcd, state_type_mwjf, state_type_linear

  integer, parameter :: state_type_jmcd = 1
  integer, parameter :: state_type_mwjf = 2
  integer, parameter :: state_type_linear = 4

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

end module state_velk_f
